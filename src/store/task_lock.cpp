#include "store/task_lock.h"

#include <system_error>

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/os_error.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

// Lock files live in a small folder beside the database file.
fs::path lock_dir(const TaskStore& store) {
    const char* db_file = sqlite3_db_filename(store.handle(), "main");
    fs::path file = db_file ? fs::path(db_file) : fs::path();
    return file.parent_path() / "locks";
}

}  // namespace

Result<std::optional<TaskLock>> lock_task(const TaskStore& store, std::int64_t id) {
    const fs::path dir = lock_dir(store);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("锁定任务 {} 失败: {}", id, os_error_text(ec.value())));
    auto lock = FileLock::try_lock(dir / fmt::format("task-{}.lock", id));
    if (!lock) return fail(fmt::format("锁定任务 {} 失败: {}", id, lock.error()));
    if (!lock->has_value()) return std::optional<TaskLock>{};
    return std::optional<TaskLock>{TaskLock(std::move(**lock))};
}

}  // namespace korvel
