#include "store/task_lock.h"

#include <array>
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

// Lock files live in a small folder beside the database file, under its one
// name whichever name the caller has of it; not made here.
fs::path lock_dir_name(const fs::path& database) { return resolved_database_file(database).parent_path() / "locks"; }

// That folder, made where it is missing.
Result<fs::path> lock_dir(const fs::path& database) {
    const fs::path dir = lock_dir_name(database);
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

// The lock file of the output `resolved` (resolved_path).
fs::path lock_by_resolved_name(const fs::path& dir, const fs::path& resolved) {
    return dir / fmt::format("output-{:016x}.lock", name_hash(resolved.native()));
}

// The lock file of the output file `file` itself, which its hard links share.
fs::path lock_by_file(const fs::path& dir, const FileIdentity& file) {
    return dir / fmt::format("file-{:x}-{:x}.lock", file.device, file.inode);
}

// The lock files of the parts of the output `output`'s lock in `dir`, in the
// order a run takes them: by the resolved name, which is the same before the
// folder and the file exist and after; by the folder and the name; by the
// file. Empty for a part whose folder or file does not exist (yet).
std::array<fs::path, 3> output_lock_files(const fs::path& dir, const fs::path& output) {
    const fs::path resolved = resolved_path(output);
    std::array<fs::path, 3> files{lock_by_resolved_name(dir, resolved)};
    if (const auto folder = file_identity(resolved.parent_path()))
        files[1] = lock_by_folder(dir, *folder, resolved.filename());
    if (const auto file = file_identity(output)) files[2] = lock_by_file(dir, *file);
    return files;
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

InheritedLocks OutputLock::files() const { return {&by_name_, &by_folder_, &by_file_}; }

Result<bool> OutputLock::take_missing(const fs::path& database, const fs::path& output, UnlockableOutput rule) {
    // Under WriteUnlocked, what could be taken so far is the lock.
    const auto cannot = [&](const std::string& why) -> Result<bool> {
        if (rule == UnlockableOutput::WriteUnlocked) return true;
        return fail(fmt::format("锁定输出 {} 失败: {}", path_text(output), why));
    };
    auto dir = lock_dir(database);
    if (!dir) return cannot(dir.error());
    // Gives false when another run holds the lock file; else holds it in `part`.
    const auto take = [&](FileLock& part, const fs::path& lock_file) -> Result<bool> {
        if (part.held()) return true;
        auto taken = FileLock::try_lock(lock_file);
        if (!taken) return cannot(taken.error());
        if (!taken->has_value()) return false;
        part = std::move(**taken);  // in place: the files() handed out stay right
        return true;
    };

    const std::array<fs::path, 3> files = output_lock_files(*dir, output);
    FileLock* const parts[] = {&by_name_, &by_folder_, &by_file_};
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].empty()) continue;
        auto held = take(*parts[i], files[i]);
        if (!held || !*held) return held;
    }
    return true;
}

Result<std::optional<OutputLock>> lock_output(const fs::path& database, const fs::path& output,
                                              UnlockableOutput rule) {
    OutputLock taken;
    auto held = taken.take_missing(database, output, rule);  // from nothing held
    if (!held) return fail(std::move(held).error());
    if (!*held) return std::optional<OutputLock>{};
    return std::optional<OutputLock>{std::move(taken)};
}

Result<bool> output_locked(const fs::path& database, const fs::path& output) {
    // Every part lock_output would take; a part whose folder or file is not
    // there has no lock to look at. One held is enough, whatever the others
    // gave.
    std::optional<std::string> error;
    for (const fs::path& part : output_lock_files(lock_dir_name(database), output)) {
        if (part.empty()) continue;
        auto held = FileLock::held_elsewhere(part);
        if (!held) {
            if (!error) error = std::move(held).error();
        } else if (*held) {
            return true;
        }
    }
    if (error) return fail(std::move(*error));
    return false;
}

}  // namespace korvel
