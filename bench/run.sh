#!/usr/bin/env bash
# Builds korvel and the benchmark programs (release build, no window) and runs
# every benchmark; prints the results table. Then builds the window (folder
# with "-gui" appended) and runs its benchmark, which needs Xvfb and xdotool.
# Not part of the tests.
#   bash bench/run.sh [build-folder]        (default: build-bench)
#   BENCH_REPS=3 BENCH_ONLY=list,memory bash bench/run.sh
#   BENCH_ONLY=window BENCH_WINDOW_SIZES=0,10000 bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_GUI=OFF >/dev/null
cmake --build "$dir" --target korvel bench_replay bench_watch_scan bench_stamp bench_commits bench_peak_rss
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
python3 bench/bench.py "$dir"
case ",${BENCH_ONLY:-window}," in
  *,window,*)
    cmake -S . -B "$dir-gui" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_GUI=ON >/dev/null
    cmake --build "$dir-gui" --target korvel korvel-gui bench_window_frame bench_frame_clock
    python3 bench/window_bench.py "$dir-gui" ;;
esac
