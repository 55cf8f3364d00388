#!/usr/bin/env bash
# Builds the release runner and the benchmark programs if needed and compares
# every benchmark with its Lua 5.4 twin: bash bench/run.sh [bench/run.py options]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
for program in tarvel-run tarvel-bench-rusage tarvel-bench-hostcall; do
  if [ ! -x "$root/build/bin/$program" ]; then
    bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release >/dev/null
    break
  fi
done
exec python3 "$root/bench/run.py" --tarvel "$root/build/bin/tarvel-run" "$@"
