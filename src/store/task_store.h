#pragma once
// One open connection to the task database korvel.db in the data directory.
//
// Every thread that touches the queue opens a store of its own and never
// shares it: the connection has no per-connection mutex. A store may be moved
// to another thread once, before that thread starts using it. Dropping the
// store closes the connection.

#include <cstdint>

#include "platform/result.h"

struct sqlite3;

namespace korvel {

class TaskStore {
public:
    ~TaskStore();
    TaskStore(TaskStore&& other) noexcept;
    TaskStore& operator=(TaskStore&& other) noexcept;
    TaskStore(const TaskStore&) = delete;
    TaskStore& operator=(const TaskStore&) = delete;

    // The connection, for the store's own operations.
    sqlite3* handle() const { return db_; }

private:
    explicit TaskStore(sqlite3* db) : db_(db) {}
    friend Result<TaskStore> open_store();

    sqlite3* db_ = nullptr;
};

// Opens korvel.db in data_dir(): creates the directory, the missing tables
// and those missing indexes whose columns the tasks table has, then puts
// every InProgress task back to Ready whose task lock (task_lock.h) nobody
// holds, so that tasks of runs that ended without recording their outcome
// run again while a live run keeps its task.
// Errors: "创建数据目录失败: {}", "打开数据库 {} 失败: {}", "建表失败: {}", or the
// database's text alone when the recovery fails.
Result<TaskStore> open_store();

// The recovery of an opening, on a store that is open: puts back to Ready
// every InProgress task whose task lock nobody holds (a run that ended
// without recording its outcome, or whose ffmpeg, left running by a killed
// runner, has ended since), and every one whose lock cannot be opened at all,
// since no runner can hold that lock either. Gives how many; the error is the
// database's text.
Result<std::int64_t> recover_tasks(const TaskStore& store);

// Where a connection stands against the database: both numbers stay the same
// while nothing has changed since. `data_version` moves when another
// connection (of this or another process) commits; `own_changes` counts the
// rows that this connection has inserted, updated or deleted.
struct StoreVersion {
    std::int64_t data_version = 0;
    std::int64_t own_changes = 0;
    bool operator==(const StoreVersion&) const = default;
};

Result<StoreVersion> store_version(const TaskStore& store);

}  // namespace korvel
