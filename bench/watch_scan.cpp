// Times whole scans of every watch folder of the database of KORVEL_HOME, as
// the watch thread makes one about every second, on one open connection.
//
//   bench_watch_scan <presets-folder> <scans>
// prints "scans=N queued=Q median_ms=M max_ms=X" (Q: tasks the scans inserted).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/task_store.h"
#include "watch/watch_scanner.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_watch_scan <presets-folder> <scans>\n");
        return 1;
    }
    const std::filesystem::path presets = argv[1];
    const int scans = std::atoi(argv[2]);
    auto store = korvel::open_store();
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    std::vector<double> ms;
    std::uint64_t queued = 0;
    for (int i = 0; i < scans; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto n = korvel::scan_watch_folders(*store, presets);
        const auto end = std::chrono::steady_clock::now();
        if (!n) {
            std::fprintf(stderr, "%s\n", n.error().c_str());
            return 1;
        }
        queued += *n;
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("scans=%d queued=%llu median_ms=%.3f max_ms=%.3f\n", scans, static_cast<unsigned long long>(queued),
                ms[ms.size() / 2], ms.back());
    return 0;
}
