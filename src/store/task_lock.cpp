#include "store/task_lock.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "store/database_file.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

// Lock files live in a small folder beside the database file.
Result<fs::path> lock_dir(const fs::path& database) {
    const fs::path dir = database.parent_path() / "locks";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return dir;
}

// FNV-1a: a short, stable file name for any path. Two paths that met in it
// would only make one of their runs wait for the other.
std::uint64_t name_hash(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

Result<std::optional<TaskLock>> lock_task(const TaskStore& store, std::int64_t id) {
    auto dir = lock_dir(database_file(store));
    if (!dir) return fail(fmt::format("锁定任务 {} 失败: {}", id, dir.error()));
    auto lock = FileLock::try_lock(*dir / fmt::format("task-{}.lock", id));
    if (!lock) return fail(fmt::format("锁定任务 {} 失败: {}", id, lock.error()));
    if (!lock->has_value()) return std::optional<TaskLock>{};
    return std::optional<TaskLock>{TaskLock(std::move(**lock))};
}

Result<std::optional<FileLock>> lock_output(const fs::path& database, const fs::path& output) {
    const std::string shown = path_text(output);
    auto dir = lock_dir(database);
    if (!dir) return fail(fmt::format("锁定输出 {} 失败: {}", shown, dir.error()));
    const std::string key = resolved_path(output).native();
    auto lock = FileLock::try_lock(*dir / fmt::format("output-{:016x}.lock", name_hash(key)));
    if (!lock) return fail(fmt::format("锁定输出 {} 失败: {}", shown, lock.error()));
    return std::move(lock).value();
}

}  // namespace korvel
