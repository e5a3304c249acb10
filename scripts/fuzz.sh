#!/usr/bin/env bash
# Builds the receive parser's fuzzer with clang (installed when missing; warnings
# are errors, as in every CI build) and runs it for a bounded time over a copy
# of the recorded corpus in fuzz/corpus.
# New inputs and crashes stay in the build folder, the committed corpus is
# left as it is. Usage: scripts/fuzz.sh [SECONDS]   (default 60)
# Set DZ_FUZZ_BUILD_DIR to build elsewhere than build-fuzz/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${DZ_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "Usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

# libFuzzer comes with clang's runtime libraries.
"$root/scripts/deps.sh" build fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDZ_WERROR=ON -DDZ_FUZZ=ON -DDZ_BUILD_TESTS=OFF -DDZ_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target receive_parser_fuzz dz_record_traffic

work="$build/fuzz-run"
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/crashes"
cp "$root"/fuzz/corpus/* "$work/corpus/"
cd "$work"
# DZ_FUZZ_SEED fixes the random seed and DZ_FUZZ_RUNS caps the runs. Machines
# still explore differently (the order the file system lists the corpus in
# steers the first mutations), so a run elsewhere may find what one here did not.
if ! "$build/bin/receive_parser_fuzz" -max_total_time="$seconds" -timeout=10 -seed="${DZ_FUZZ_SEED:-0}" \
  -runs="${DZ_FUZZ_RUNS:--1}" \
  -artifact_prefix="$work/crashes/" -print_final_stats=1 corpus; then
  echo "The fuzzer found a fault; the input is in $work/crashes/" >&2
  exit 1
fi
