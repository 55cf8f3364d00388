#!/usr/bin/env bash
# Sets up, builds and starts the main program: the Tarvel workbench with an
# example script in the editor. Without a display it runs the example with the
# command-line runner instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
example="${1:-examples/records_arrays.tvl}"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/tarvel ]; then
  exec build/bin/tarvel "$example"
fi
echo "No display found: running $example with build/bin/tarvel-run instead of the workbench."
exec build/bin/tarvel-run "$example"
