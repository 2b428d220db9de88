// Times one store write, as the runner makes several for every task (its
// claim, each progress block, its completion): update_progress of one task
// in the database of KORVEL_HOME, each a commit of its own.
//
//   bench_commits <writes>
// prints "writes=N median_ms=M p90_ms=P".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/task.h"
#include "store/task_store.h"

int main(int argc, char** argv) {
    const int writes = argc > 1 ? std::atoi(argv[1]) : 50;
    auto store = korvel::open_store();
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    auto id = korvel::insert_task(*store, "/bench/commit.mp4", "/bench/commit.mkv", "tiny", "grp-0-0", 0, 1);
    if (!id) return 1;
    std::vector<double> ms;
    for (int i = 0; i < writes; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!korvel::update_progress(*store, *id, i % 100)) return 1;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("writes=%d median_ms=%.3f p90_ms=%.3f\n", writes, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
    return 0;
}
