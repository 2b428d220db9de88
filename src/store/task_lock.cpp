#include "store/task_lock.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/same_file.h"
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

InheritedLocks OutputLock::files() const {
    InheritedLocks held;
    for (const FileLock* lock : {&by_name_, &by_file_}) {
        if (lock->held()) held.push_back(lock);
    }
    return held;
}

Result<std::optional<OutputLock>> lock_output(const fs::path& database, const fs::path& output,
                                              UnlockableOutput rule) {
    OutputLock taken;
    // Under WriteUnlocked, what could be taken so far; else the error.
    const auto cannot = [&](const std::string& why) -> Result<std::optional<OutputLock>> {
        if (rule == UnlockableOutput::WriteUnlocked) return std::optional<OutputLock>{std::move(taken)};
        return fail(fmt::format("锁定输出 {} 失败: {}", path_text(output), why));
    };
    auto dir = lock_dir(database);
    if (!dir) return cannot(dir.error());

    // The name first: it is the same before the file exists and after.
    const std::string key = resolved_path(output).native();
    auto by_name = FileLock::try_lock(*dir / fmt::format("output-{:016x}.lock", name_hash(key)));
    if (!by_name) return cannot(by_name.error());
    if (!by_name->has_value()) return std::optional<OutputLock>{};
    taken.by_name_ = std::move(**by_name);

    if (const auto file = file_identity(output)) {
        auto by_file = FileLock::try_lock(*dir / fmt::format("file-{:x}-{:x}.lock", file->device, file->inode));
        if (!by_file) return cannot(by_file.error());
        if (!by_file->has_value()) return std::optional<OutputLock>{};
        taken.by_file_ = std::move(**by_file);
    }
    return std::optional<OutputLock>{std::move(taken)};
}

}  // namespace korvel
