#pragma once
// The locks by which a run marks what it works on: its task, so that the
// recovery (recover_tasks, task_store.h) of another thread or process does
// not hand the task out again, and its output file, so that no two runs
// write one file at once.
//
// A queue runner works on a task in this order:
//   1. lock_task, then lock_output: nothing back from either means another
//      run holds it; leave the task for later.
//   2. claim_task (task.h): false means the task is no longer Ready; release
//      the locks and leave it.
//   3. make the output's folder, then OutputLock::take_missing for the
//      parts that need it: false means another run holds the output under
//      another name of the folder; put the claim back (unclaim_task) and
//      leave the task;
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

// The lock of one output file, held while the object lives, in up to three
// parts, each a lock file taken without waiting:
//   - by the name as resolved_path (paths.h) spells it, which every spelling
//     and link of that name shares, held for the whole run, also before the
//     output's folder exists;
//   - by the name in its folder, the folder known by what it is rather than
//     by how it is spelt, so that the folder's other names (other mounts of
//     it, links that resolved_path cannot see through) meet it: taken where
//     the folder exists, as the lock is taken or once the run has made it
//     (take_missing);
//   - by the file itself where it exists, so that its hard links meet it.
// A run that locks a file not made yet holds only its names: a hard link
// made to the file while that run writes it is not kept out.
class OutputLock {
public:
    OutputLock() = default;  // holds nothing

    // The lock files, for the run's ffmpeg to hold too: every part's place,
    // held or not, so that a part taken after they were handed out
    // (take_missing) is held by the ffmpeg started after it (a child holds
    // only what is held as it starts, process.h).
    InheritedLocks files() const;

    // Takes every part that is not held yet and can be had now, without
    // waiting, for the same `database` and `output` as lock_output and under
    // the same rule: lock_output takes the first parts this way from a lock
    // that holds nothing, and a run calls it again once it has made the
    // output's folder, for the parts that could not be had before the folder
    // existed. False when another run holds one of them (under another name
    // of the folder): the output is another run's. Error, with the rule Fail
    // only: "锁定输出 {} 失败: {}"; under WriteUnlocked the lock holds what
    // could be taken.
    Result<bool> take_missing(const std::filesystem::path& database, const std::filesystem::path& output,
                              UnlockableOutput rule);

private:
    FileLock by_name_;    // by the resolved name
    FileLock by_folder_;  // by the folder and the name, once the folder exists
    FileLock by_file_;    // by the file, where it existed
};

// Takes the lock of the output file `output` without waiting, among the locks
// kept beside the database file `database`. Gives nothing when another run
// holds it. Error, with the rule Fail only: "锁定输出 {} 失败: {}".
Result<std::optional<OutputLock>> lock_output(const std::filesystem::path& database,
                                              const std::filesystem::path& output, UnlockableOutput rule);

// Whether a run holds the lock of the output file `output` (any part of it,
// as lock_output names them, beside the database file `database`), looked at
// without making a lock file or the lock folder: where they are missing,
// nothing is held. Error: the system's text when a lock file is there but
// cannot be looked at.
Result<bool> output_locked(const std::filesystem::path& database, const std::filesystem::path& output);

}  // namespace korvel
