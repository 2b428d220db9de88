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
//   3. run it, with update_progress as it goes; the ffmpeg child holds both
//      locks too (process.h), so they outlive a runner that dies before it;
//   4. record the outcome: mark_complete or mark_failed_or_retry;
//   5. release the locks (drop them).
// A lock belongs to the open lock file, so a runner thread and another
// connection in the same process exclude each other too, and a killed
// process's locks end with it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/file_lock.h"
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

// Takes the lock of the output file `output` without waiting, among the locks
// kept beside the database file `database`. Every spelling of one file that
// resolved_path (paths.h) tells apart shares one lock. Gives nothing when
// another run holds it. Error: "锁定输出 {} 失败: {}".
Result<std::optional<FileLock>> lock_output(const std::filesystem::path& database,
                                            const std::filesystem::path& output);

}  // namespace korvel
