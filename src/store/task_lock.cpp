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

// The lock file of the output named `name` in the folder `folder`.
fs::path lock_by_folder(const fs::path& dir, const FileIdentity& folder, const fs::path& name) {
    const std::string key = fmt::format("{:x}:{:x}/", folder.device, folder.inode) + name.native();
    return dir / fmt::format("output-{:016x}.lock", name_hash(key));
}

// The lock file of the output `resolved` (resolved_path) whose folder does
// not exist yet.
fs::path lock_by_resolved_name(const fs::path& dir, const fs::path& resolved) {
    return dir / fmt::format("output-{:016x}.lock", name_hash(resolved.native()));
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

Status OutputLock::hold_by_folder() {
    if (resolved_.empty() || !by_name_.held()) return {};
    const auto folder = file_identity(resolved_.parent_path());
    if (!folder) return {};
    const auto cannot = [&](const std::string& why) -> Status {
        if (rule_ == UnlockableOutput::WriteUnlocked) return {};
        return fail(fmt::format("锁定输出 {} 失败: {}", path_text(output_), why));
    };
    auto dir = lock_dir(database_);
    if (!dir) return cannot(dir.error());
    auto by_folder = FileLock::lock(lock_by_folder(*dir, *folder, resolved_.filename()));
    if (!by_folder) return cannot(by_folder.error());
    by_name_ = std::move(*by_folder);  // in place: files() handed out stay right
    resolved_.clear();
    return {};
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
    const fs::path resolved = resolved_path(output);
    const auto folder = file_identity(resolved.parent_path());
    auto by_name = FileLock::try_lock(folder ? lock_by_folder(*dir, *folder, resolved.filename())
                                             : lock_by_resolved_name(*dir, resolved));
    if (!by_name) return cannot(by_name.error());
    if (!by_name->has_value()) return std::optional<OutputLock>{};
    taken.by_name_ = std::move(**by_name);
    taken.database_ = database;
    taken.output_ = output;
    if (!folder) taken.resolved_ = resolved;
    taken.rule_ = rule;

    if (const auto file = file_identity(output)) {
        auto by_file = FileLock::try_lock(*dir / fmt::format("file-{:x}-{:x}.lock", file->device, file->inode));
        if (!by_file) return cannot(by_file.error());
        if (!by_file->has_value()) return std::optional<OutputLock>{};
        taken.by_file_ = std::move(**by_file);
    }
    return std::optional<OutputLock>{std::move(taken)};
}

}  // namespace korvel
