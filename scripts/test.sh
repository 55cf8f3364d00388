#!/usr/bin/env bash
# Sets up, builds the normal and the sanitizer tree, and runs every test in both;
# then the threaded tests under ThreadSanitizer and a short run of each fuzz
# target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV2_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# ThreadSanitizer: a tree of its own that builds and runs only the threaded
# tests (label "threads").
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV2_TSAN=ON -DTARVEL_WORKBENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target kiv2_thread_tests
ctest --test-dir build-tsan -L threads --output-on-failure -j "$(nproc)"
# A minute of each fuzz target, built with clang (scripts/setup.sh installs it).
if command -v clang++ >/dev/null; then
  bash scripts/fuzz.sh --smoke
else
  echo "clang++ not found: the fuzz run is skipped"
fi
