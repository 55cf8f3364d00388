#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them for a while.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]
#   scripts/fuzz.sh --smoke [TARGET...]
#
#   SECONDS  how long each target runs (default 60)
#   TARGET   script or tokenizer (default: both, one after the other)
#   --smoke  the short run of the test command: about a minute of each target
#            on this machine, always the same inputs in the same order (a
#            fixed seed and a fixed number of inputs), so that a finding on
#            one machine shows on the next; a run of SECONDS draws a new seed
#            each time and goes where earlier runs did not
#
# The tree is build-fuzz/. Each run starts from the seeds (the examples, the
# test scripts and the benchmarks, collected into build-fuzz/seeds/ here), the
# regression corpus tests/fuzz/regressions/TARGET/ without its known failures,
# and what earlier runs learnt, kept in build-fuzz/corpus/TARGET/. An input
# that crashes, hangs or breaks an invariant is written to
# build-fuzz/findings/TARGET/ and makes the script end with status 1 after
# all targets ran.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
  seconds=600  # only a bound: the number of inputs ends a smoke run
else
  seconds="${1:-60}"
  [ $# -gt 0 ] && shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(script tokenizer)

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKIV2_FUZZ=ON -DTARVEL_WORKBENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Seeds: every script and include file of the project, under names that keep
# their origin ("tests_scripts_calls_basics.tvl").
rm -rf "$build/seeds"
mkdir -p "$build/seeds/common"
while IFS= read -r -d '' file; do
  cp "$file" "$build/seeds/common/$(echo "${file#./}" | tr '/' '_')"
done < <(find ./examples ./tests/scripts ./bench \( -name '*.tvl' -o -name '*.inc' \) -print0)

# Both targets look for leaks too: libFuzzer checks an input again under
# LeakSanitizer when it made more blocks than it freed.
declare -A asan_options=([script]=detect_leaks=1 [tokenizer]=detect_leaks=1)
# Inputs of a smoke run: about a minute of each target here.
declare -A smoke_runs=([script]=9000 [tokenizer]=400000)

failed=()
for target in "${targets[@]}"; do
  # The regression corpus joins the seeds, except the inputs that are known
  # to fail still: the fuzzer would stop at the first of them.
  mkdir -p "$build/seeds/$target" "$build/corpus/$target" "$build/findings/$target"
  if [ -d "tests/fuzz/regressions/$target" ]; then
    for file in "tests/fuzz/regressions/$target"/*; do
      [ -f "$file" ] || continue
      grep -q "^$target/$(basename "$file")\( \|$\)" tests/fuzz/known_failures.txt ||
        cp "$file" "$build/seeds/$target/"
    done
  fi
  order=()
  if [ "$smoke" = 1 ]; then
    order=(-seed=1 -runs="${smoke_runs[$target]}")
    echo "== fuzz_$target: ${smoke_runs[$target]} inputs from seed 1"
  else
    echo "== fuzz_$target for $seconds s"
  fi
  # -timeout: the engine stops a script after 1 s, so an input still running
  # after 10 s hangs. -rss_limit_mb: a script may not take the machine's
  # memory, however long the fuzzer lets it run.
  # A smoke run starts from the seeds alone, as on a fresh machine, and
  # keeps what it learns apart.
  corpus="$build/corpus/$target"
  if [ "$smoke" = 1 ]; then
    corpus="$build/smoke-corpus/$target"
    rm -rf "$corpus" "$build/findings/$target"
    mkdir -p "$corpus" "$build/findings/$target"
  fi
  if ! ASAN_OPTIONS="${asan_options[$target]}" "$build/bin/fuzz_$target" -dict=tests/fuzz/kiv2.dict -max_total_time="$seconds" "${order[@]}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
      "$corpus" "$build/seeds/common" "$build/seeds/$target"; then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  # Each finding is shown whole (escaped, the first 4 KiB), so that a log
  # that keeps only its end still tells which input failed.
  for target in "${failed[@]}"; do
    for file in "$build/findings/$target"/*; do
      [ -f "$file" ] || continue
      echo "== finding $file ($(stat -c %s "$file") bytes):" >&2
      head -c 4096 "$file" | od -An -c -w64 >&2
    done
  done
  echo "fuzz.sh: findings of ${failed[*]} are in $build/findings/" >&2
  exit 1
fi
