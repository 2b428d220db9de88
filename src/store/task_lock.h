#pragma once
// The locks by which a run marks what it works on: its task, so that an
// opening of the store in another thread or process does not hand the task
// out again, and its output file, so that no two runs write one file at once.
//
// A queue runner works on a task in this order:
//   1. lock_task, then lock_output: nothing back from either means another
//      run holds it; leave the task for later.
//   2. claim_task (task.h): false means the task is no longer Ready; release
//      the locks and leave it.
//   3. make the output's folder, then OutputLock::hold_by_folder;
//   4. run it, with update_progress as it goes; the ffmpeg child holds both
//      locks too (process.h), so they outlive a runner that dies before it;
//   5. record the outcome: mark_complete or mark_failed_or_retry;
//   6. release the locks (drop them).
// A lock belongs to the open lock file, so a runner thread and another
// connection in the same process exclude each other too, and a killed
// process's locks end with it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/result.h"
#include "store/task_store.h"

namespace korvel {

class TaskLock {
public:
    explicit TaskLock(FileLock lock) : lock_(std::move(lock)) {}
    void release() { lock_.release(); }
    const FileLock& file_lock() const { return lock_; }

private:
    FileLock lock_;
};

// Takes the lock of task `id` without waiting. Gives nothing when another
// runner holds it. Error: "锁定任务 {} 失败: {}".
Result<std::optional<TaskLock>> lock_task(const TaskStore& store, std::int64_t id);

// What a caller does with an output whose lock cannot be taken at all (the
// lock folder cannot be made, a lock file cannot be opened), as opposed to
// one that another run holds.
enum class UnlockableOutput {
    // The queue runner: the error comes back, the pass ends with status 1
    // and no task of it runs without its lock.
    Fail,
    // encode: the lock comes back holding what could be taken, and the file
    // is written without the rest; the lock only keeps out other runs.
    WriteUnlocked,
};

// The lock of one output file, held while the object lives: by the file's
// name in its folder, the folder known by what it is rather than by how it is
// spelt, so that every name of the file meets it (spellings, symbolic links
// to the file or to a folder on its way, dangling ones too, and other mounts
// of the folder); and, when the file exists as the lock is taken, also by the
// file itself, so that its hard links meet it as well. A run that locks a
// file not made yet holds only its name: a hard link made to the file while
// that run writes it is not kept out.
//
// The folder is known once it exists. Until then the name is locked as
// resolved_path (paths.h) spells it, which every spelling and link of that
// name shares, and hold_by_folder takes the folder's lock once the folder
// is made.
class OutputLock {
public:
    OutputLock() = default;  // holds nothing

    // The lock files held, for the runs' ffmpeg to hold too. Each stays the
    // lock of its part for as long as this object lives, whatever
    // hold_by_folder takes.
    InheritedLocks files() const;

    // Where the output's folder did not exist as the lock was taken and has
    // been made since, takes the lock by the folder, waiting while another
    // run holds it (one that took it in between, under another name of the
    // folder), and lets the lock by the resolved name go. Nothing to do
    // where the folder existed, or still does not (nothing can be written
    // there). Error, with the rule Fail only: "锁定输出 {} 失败: {}"; the
    // lock then stays as it was.
    Status hold_by_folder();

private:
    friend Result<std::optional<OutputLock>> lock_output(const std::filesystem::path&, const std::filesystem::path&,
                                                         UnlockableOutput);
    FileLock by_name_;  // by the folder and the name, or by the resolved name until the folder exists
    FileLock by_file_;  // not held where the file did not exist

    // What hold_by_folder needs; `resolved` empty once the name is locked by
    // its folder.
    std::filesystem::path database_;
    std::filesystem::path output_;
    std::filesystem::path resolved_;
    UnlockableOutput rule_ = UnlockableOutput::Fail;
};

// Takes the lock of the output file `output` without waiting, among the locks
// kept beside the database file `database`. Gives nothing when another run
// holds it. Error, with the rule Fail only: "锁定输出 {} 失败: {}".
Result<std::optional<OutputLock>> lock_output(const std::filesystem::path& database,
                                              const std::filesystem::path& output, UnlockableOutput rule);

}  // namespace korvel
