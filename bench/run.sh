#!/usr/bin/env bash
# Builds korvel and the benchmark programs (release build, no window) and runs
# every benchmark; prints the results table. Not part of the tests.
#   bash bench/run.sh [build-folder]        (default: build-bench)
#   BENCH_REPS=3 BENCH_ONLY=list,memory bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_GUI=OFF >/dev/null
cmake --build "$dir" --target korvel bench_store_reads bench_replay bench_watch_scan bench_stamp bench_commits
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
python3 bench/bench.py "$dir"
