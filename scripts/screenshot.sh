#!/usr/bin/env bash
# Starts the workbench on a virtual X display, loads a script, runs it and
# saves a picture of the window once the run has ended.
#
#   scripts/screenshot.sh [SCRIPT [PNG]]
#
# Defaults: examples/records_arrays.tvl and build/screenshots/workbench.png.
# The program is build/bin/tarvel (TARVEL=path overrides it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
script="${1:-$root/examples/records_arrays.tvl}"
png="${2:-$root/build/screenshots/workbench.png}"
tarvel="${TARVEL:-$root/build/bin/tarvel}"

if [ ! -x "$tarvel" ]; then
  echo "No workbench at $tarvel: build it first (scripts/build.sh build)" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing: scripts/setup.sh installs it" >&2
  exit 1
fi
mkdir -p "$(dirname "$png")"
# The picture is taken by the program itself (--screenshot), so no screen
# grabber is needed; -geometry sizes the window on the virtual screen.
xvfb-run -a -s "-screen 0 1280x900x24" \
  timeout 120 "$tarvel" -geometry 760x560+40+40 --screenshot "$png" "$script"
echo "Saved $png"
