#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer
# and UBSan) and runs each for a bounded time over its seed corpus in
# tests/fuzz/corpus/<target>. Any crash, leak or sanitizer report fails the
# script; the input that caused it is kept in the build folder as crash-*.
#
#   bash scripts/fuzz.sh [build-folder]      (default: build-fuzz)
#   FUZZ_SECONDS=60 bash scripts/fuzz.sh     (time per target, default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-20}

CC=clang CXX=clang++ cmake -S tests/fuzz -B "$dir" -G Ninja >/dev/null
cmake --build "$dir"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in preset_json job_file probe_report progress_line; do
  # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
  scratch="$root/$dir/corpus-$target"
  mkdir -p "$scratch"
  echo "== fuzz_$target for ${seconds}s"
  (cd "$dir" && "./fuzz_$target" -max_total_time="$seconds" -max_len=16384 -timeout=60 \
      -print_final_stats=1 -artifact_prefix="$root/$dir/" \
      "$scratch" "$root/tests/fuzz/corpus/$target" 2>"fuzz_$target.log") || {
    tail -n 60 "$dir/fuzz_$target.log"
    echo "fuzz_$target failed; see $dir/fuzz_$target.log"
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^Done' "$dir/fuzz_$target.log" || true
done
echo "fuzzing: no crash"
