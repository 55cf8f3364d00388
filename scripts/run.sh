#!/usr/bin/env bash
# Sets up, builds and starts the main program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
if [ -x build/bin/tarvel-run ]; then
  exec build/bin/tarvel-run examples/hello.tvl
fi
echo "Built into build/."
