// Test helper of the window test: puts tasks into the queue of KORVEL_HOME
// and prints the queue, so the shell script need not speak SQL.
//   gui_queue_tool add <source> <output> <preset>
//   gui_queue_tool list          one line per task: "<id> <status> <pct>"

#include <cstdio>
#include <string>

#include "store/task.h"

int main(int argc, char** argv) {
    auto store = korvel::open_store();
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "add" && argc == 5) {
        auto id = korvel::insert_task(store.value(), argv[2], argv[3], argv[4], "grp-test", 0, 1);
        if (!id) {
            std::fprintf(stderr, "%s\n", id.error().c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "list") {
        auto tasks = korvel::list_tasks(store.value());
        if (!tasks) return 1;
        for (const korvel::Task& t : tasks.value())
            std::printf("%lld %s %.1f %s\n", static_cast<long long>(t.id), t.status.c_str(), t.progress_pct,
                        t.error_msg.value_or("").c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: gui_queue_tool add <source> <output> <preset> | list\n");
    return 1;
}
