#!/usr/bin/env bash
# Starts the workbench on a virtual X display, loads a script, runs it and
# saves a picture of the window once the run has ended: one with a light and
# one with a dark palette. A third picture shows a run of
# tests/workbench/debugger.tvl paused at a breakpoint in a procedure, with the
# Call Stack and Variables panes (workbench-debugger.png).
#
#   scripts/screenshot.sh [SCRIPT [DIR]]
#
# Defaults: tests/workbench/screenshot.tvl (a script that prints and ends with
# a warning and a run-time error) and build/screenshots, which receives
# workbench-light.png and workbench-dark.png. The program is build/bin/tarvel
# (TARVEL=path overrides it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
script="${1:-$root/tests/workbench/screenshot.tvl}"
dir="${2:-$root/build/screenshots}"
tarvel="${TARVEL:-$root/build/bin/tarvel}"

if [ ! -x "$tarvel" ]; then
  echo "No workbench at $tarvel: build it first (scripts/build.sh build)" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing: scripts/setup.sh installs it" >&2
  exit 1
fi
mkdir -p "$dir"
# The window starts at its first size, untouched by the settings of whoever
# runs this: they live in a folder of their own for the run.
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
# The picture is taken by the program itself (--screenshot), so no screen
# grabber is needed.
for theme in light dark; do
  XDG_CONFIG_HOME="$config" xvfb-run -a -s "-screen 0 1280x900x24" \
    timeout 120 "$tarvel" --theme "$theme" --screenshot "$dir/workbench-$theme.png" "$script"
  echo "Saved $dir/workbench-$theme.png"
done
XDG_CONFIG_HOME="$config" xvfb-run -a -s "-screen 0 1280x900x24" \
  timeout 120 "$tarvel" --theme light --break-at 15 --screenshot "$dir/workbench-debugger.png" \
  "$root/tests/workbench/debugger.tvl"
echo "Saved $dir/workbench-debugger.png"
