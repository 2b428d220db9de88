// Test helper of the window tests: fills and reads the queue and the watch
// folders of KORVEL_HOME, so the shell scripts need not speak SQL.
//   gui_queue_tool add <source> <output> <preset>
//   gui_queue_tool bulk <count> <source> adds <count> tasks in one transaction
//   gui_queue_tool list              one line per task: "<id> <status> <pct> <error>"
//   gui_queue_tool outputs           one line per task: "<id> <source>|<output>"
//   gui_queue_tool complete <id>     marks the task Complete at 100 %
//   gui_queue_tool start <id>        marks the task InProgress, as a runner that takes it
//   gui_queue_tool progress <id> <pct>
//   gui_queue_tool watch-add <path>  a folder with preset douyin-hd
//   gui_queue_tool watch-list        one line per folder: "<id> <path>"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sqlite3.h>

#include "store/task.h"
#include "store/watch_folder.h"

namespace {

int done(const korvel::Status& status) {
    if (status) return 0;
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto store = korvel::open_store();
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    const korvel::TaskStore& db = store.value();
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "add" && argc == 5) {
        auto id = korvel::insert_task(db, argv[2], argv[3], argv[4], "grp-test", 0, 1);
        if (!id) {
            std::fprintf(stderr, "%s\n", id.error().c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "bulk" && argc == 4) {
        const int count = std::atoi(argv[2]);
        if (sqlite3_exec(db.handle(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
        for (int i = 0; i < count; ++i) {
            auto id = korvel::insert_task(db, argv[3], "out.mp4", "douyin-hd", "grp-test", 0, 1);
            if (!id) {
                std::fprintf(stderr, "%s\n", id.error().c_str());
                return 1;
            }
        }
        return sqlite3_exec(db.handle(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
    }
    if (cmd == "list" || cmd == "outputs") {
        auto tasks = korvel::list_tasks(db);
        if (!tasks) return 1;
        for (const korvel::Task& t : tasks.value()) {
            if (cmd == "list")
                std::printf("%lld %s %.1f %s\n", static_cast<long long>(t.id), t.status.c_str(), t.progress_pct,
                            t.error_msg.value_or("").c_str());
            else
                std::printf("%lld %s|%s\n", static_cast<long long>(t.id), t.source.c_str(), t.output.c_str());
        }
        return 0;
    }
    if (cmd == "complete" && argc == 3) {
        const long long id = std::atoll(argv[2]);
        if (auto s = korvel::update_progress(db, id, 100); !s) return done(s);
        return done(korvel::mark_complete(db, id));
    }
    if (cmd == "start" && argc == 3) return done(korvel::mark_in_progress(db, std::atoll(argv[2])));
    if (cmd == "progress" && argc == 4) return done(korvel::update_progress(db, std::atoll(argv[2]), std::atof(argv[3])));
    if (cmd == "watch-add" && argc == 3) {
        auto id = korvel::add_watch_folder(db, argv[2], "douyin-hd", 10);
        if (!id) {
            std::fprintf(stderr, "%s\n", id.error().c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "watch-list") {
        auto folders = korvel::list_watch_folders(db);
        if (!folders) return 1;
        for (const korvel::WatchFolder& f : folders.value())
            std::printf("%lld %s\n", static_cast<long long>(f.id), f.path.c_str());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: gui_queue_tool add <source> <output> <preset> | bulk <count> <source> | list | outputs |"
                 " complete <id> | start <id> |"
                 " progress <id> <pct> | watch-add <path> | watch-list\n");
    return 1;
}
