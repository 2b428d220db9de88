// Times the store reads that the window makes every frame (the task list and
// the watch-folder list) on the database of KORVEL_HOME, each frame on the
// one open connection the window keeps.
//
//   bench_store_reads <frames>
// prints "frames=N tasks=T folders=F median_ms=M p95_ms=P max_ms=X".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/task.h"
#include "store/task_store.h"
#include "store/watch_folder.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    auto store = korvel::open_store();
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    std::vector<double> ms;
    std::size_t tasks = 0, folders = 0;
    for (int i = 0; i < frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto t = korvel::list_tasks(*store);
        auto f = korvel::list_watch_folders(*store);
        const auto end = std::chrono::steady_clock::now();
        if (!t || !f) return 1;
        tasks = t->size();
        folders = f->size();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    std::printf("frames=%d tasks=%zu folders=%zu median_ms=%.3f p95_ms=%.3f max_ms=%.3f\n", frames, tasks, folders,
                at(0.5), at(0.95), ms.back());
    return 0;
}
