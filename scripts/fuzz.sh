#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them for a while.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]
#
#   SECONDS  how long each target runs (default 60)
#   TARGET   script or tokenizer (default: both, one after the other)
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
seconds="${1:-60}"
[ $# -gt 0 ] && shift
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

# Known fault (known_failures.txt: script/string_operand_leaks_on_runtime_error):
# a run-time error inside a String expression leaks a string, which the
# script target would report at once and again and again. Until it is
# mended, that target runs without leak detection.
declare -A asan_options=([script]=detect_leaks=0 [tokenizer]=detect_leaks=1)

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
  echo "== fuzz_$target for $seconds s"
  # -timeout: the engine stops a script after 1 s, so an input still running
  # after 10 s hangs. -rss_limit_mb: a script may not take the machine's
  # memory, however long the fuzzer lets it run.
  if ! ASAN_OPTIONS="${asan_options[$target]}" "$build/bin/fuzz_$target" -dict=tests/fuzz/kiv2.dict -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
      "$build/corpus/$target" "$build/seeds/common" "$build/seeds/$target"; then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings of ${failed[*]} are in $build/findings/" >&2
  exit 1
fi
