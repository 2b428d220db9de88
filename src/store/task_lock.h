#pragma once
// The lock by which a runner marks the task it is running, so that an opening
// of the store in another thread or process does not hand it out again.
//
// A queue runner works on a task in this order:
//   1. lock_task: nothing back means another runner holds the task; skip it.
//   2. claim_task (task.h): false means the task is no longer Ready; release
//      the lock and skip it.
//   3. run it, with update_progress as it goes;
//   4. record the outcome: mark_complete or mark_failed_or_retry;
//   5. release the lock (drop the TaskLock).
// The lock belongs to the open lock file, so a runner thread and another
// connection in the same process exclude each other too, and a killed
// runner's locks end with it.

#include <cstdint>
#include <optional>

#include "platform/file_lock.h"
#include "platform/result.h"
#include "store/task_store.h"

namespace korvel {

class TaskLock {
public:
    explicit TaskLock(FileLock lock) : lock_(std::move(lock)) {}
    void release() { lock_.release(); }

private:
    FileLock lock_;
};

// Takes the lock of task `id` without waiting. Gives nothing when another
// runner holds it. Error: "锁定任务 {} 失败: {}".
Result<std::optional<TaskLock>> lock_task(const TaskStore& store, std::int64_t id);

}  // namespace korvel
