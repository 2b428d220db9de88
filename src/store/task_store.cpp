#include "store/task_store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "store/database_file.h"
#include "store/sqlite_statement.h"
#include "store/task_lock.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS tasks ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "source TEXT NOT NULL, "
    "output TEXT NOT NULL, "
    "preset_id TEXT NOT NULL, "
    "status TEXT NOT NULL DEFAULT 'Ready' "
    "CHECK(status IN ('Ready','InProgress','Complete','Failed','Skipped')), "
    "retry_count INTEGER NOT NULL DEFAULT 0, "
    "max_retry INTEGER NOT NULL DEFAULT 1, "
    "error_msg TEXT, "
    "created_at TEXT NOT NULL, "
    "started_at TEXT, "
    "finished_at TEXT, "
    "source_group TEXT NOT NULL, "
    "sort_order INTEGER NOT NULL DEFAULT 0, "
    "progress_pct REAL NOT NULL DEFAULT 0);\n"
    "CREATE TABLE IF NOT EXISTS watch_folders ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "path TEXT NOT NULL, "
    "preset_id TEXT NOT NULL, "
    "output_subdir TEXT NOT NULL DEFAULT 'Output', "
    "poll_interval_sec INTEGER NOT NULL DEFAULT 10, "
    "last_scanned_at TEXT);\n"
    "CREATE TABLE IF NOT EXISTS settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT);";

// The queue's lookups: the InProgress rows at every opening, the first Ready
// task in queue order, a source already queued. With them none of these
// reads the whole table, so what a task of a pass or a file of a watch rescan
// costs does not grow with the store. A database that lacks them gains them
// at its next opening; a tasks table of another program that lacks an
// index's columns goes without that index, since an existing table is used
// as it is.
struct TaskIndex {
    const char* sql;
    std::array<std::string_view, 2> columns;  // "" where an index has fewer
};

constexpr TaskIndex kTaskIndexes[] = {
    {"CREATE INDEX IF NOT EXISTS tasks_by_status ON tasks (status, sort_order)", {"status", "sort_order"}},
    {"CREATE INDEX IF NOT EXISTS tasks_by_source ON tasks (source)", {"source", ""}},
};

// Creates each index of kTaskIndexes whose columns the tasks table has.
// Column names are compared as SQLite compares them, without regard to ASCII
// case.
Status create_task_indexes(const TaskStore& store) {
    std::set<std::string, std::less<>> columns;
    {
        auto stmt = Statement::prepare(store.handle(), "SELECT lower(name) FROM pragma_table_info('tasks')");
        if (!stmt) return fail(std::move(stmt).error());
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            auto name = stmt->row().text(0);
            if (!name) return fail(std::move(name).error());
            columns.insert(std::move(*name));
        }
    }
    for (const TaskIndex& index : kTaskIndexes) {
        const bool fits = std::all_of(index.columns.begin(), index.columns.end(),
                                      [&](std::string_view c) { return c.empty() || columns.contains(c); });
        if (fits && sqlite3_exec(store.handle(), index.sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return fail(db_error_text(store.handle()));
        }
    }
    return {};
}

// Puts back to Ready every InProgress task that no live runner holds, and
// gives how many. Each task is reset while its lock is held, so a runner
// cannot take it meanwhile. `write_anyway`: with nothing to reset the update
// still runs once, its id unbound so that it matches no row, so that a
// database that cannot be written fails the opening whether or not a task
// was left InProgress.
Result<std::int64_t> recover(const TaskStore& store, bool write_anyway) {
    // Prepared first, so that a tasks table without these columns fails the
    // opening also when no task is InProgress.
    auto reset = Statement::prepare(
        store.handle(),
        "UPDATE tasks SET status='Ready', started_at=NULL, progress_pct=0 WHERE id=?1 AND status='InProgress'");
    if (!reset) return fail(std::move(reset).error());
    std::vector<std::int64_t> ids;
    {
        auto stmt = Statement::prepare(store.handle(), "SELECT id FROM tasks WHERE status='InProgress'");
        if (!stmt) return fail(std::move(stmt).error());
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            if (auto id = stmt->row().integer(0)) ids.push_back(*id);
        }
    }
    std::int64_t recovered = 0;
    bool ran = false;
    for (const std::int64_t id : ids) {
        auto lock = lock_task(store, id);
        // Held by a live run: leave it. When no lock can be taken at all, no
        // runner can hold one either, and the task is reset as usual.
        if (lock.ok() && !lock->has_value()) continue;
        if (auto b = reset->bind(1, id); !b) return fail(std::move(b).error());
        auto r = reset->run();
        if (!r) return fail(std::move(r).error());
        recovered += *r;
        reset->reset();
        ran = true;
    }
    if (!ran && write_anyway) {
        if (auto r = reset->run(); !r) return fail(std::move(r).error());
    }
    return recovered;
}

}  // namespace

TaskStore::~TaskStore() {
    if (db_) sqlite3_close_v2(db_);
}

TaskStore::TaskStore(TaskStore&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

TaskStore& TaskStore::operator=(TaskStore&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

Result<TaskStore> open_store() {
    const fs::path db_path = database_file();
    if (const fs::path dir = db_path.parent_path(); !dir.empty()) {
        if (auto st = create_folders(dir); !st) return fail(fmt::format("创建数据目录失败: {}", st.error()));
    }
    const std::string shown = path_text(db_path);
    if (!is_valid_utf8(db_path.native())) {
        return fail(fmt::format("打开数据库 {} 失败: Invalid path: {}", shown, shown));
    }

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(db_path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // From here the store owns the handle, also when the opening failed.
    TaskStore store(raw);
    if (rc != SQLITE_OK || !raw) {
        return fail(fmt::format("打开数据库 {} 失败: {}", shown, db_error_text(raw)));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);

    if (sqlite3_exec(raw, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(fmt::format("建表失败: {}", db_error_text(raw)));
    }
    if (auto made = create_task_indexes(store); !made) return fail(fmt::format("建表失败: {}", made.error()));
    if (auto r = recover(store, true); !r) return fail(std::move(r).error());
    return store;
}

Result<std::int64_t> recover_tasks(const TaskStore& store) { return recover(store, false); }

Result<StoreVersion> store_version(const TaskStore& store) {
    auto stmt = Statement::prepare(store.handle(), "PRAGMA data_version");
    if (!stmt) return fail(std::move(stmt).error());
    auto more = stmt->step();
    if (!more) return fail(std::move(more).error());
    StoreVersion version;
    if (*more) {
        auto value = stmt->row().integer(0);
        if (!value) return fail(std::move(value).error());
        version.data_version = *value;
    }
    version.own_changes = sqlite3_total_changes64(store.handle());
    return version;
}

}  // namespace korvel
