#pragma once
// Task records of table `tasks` and every operation on them. Each operation
// runs one statement on the caller's own store (mark_failed_or_retry reads the
// task, then runs one update). Database failures give the database's text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "store/task_store.h"

namespace korvel {

class Statement;

// The five status texts; a task's status is its text.
struct TaskStatus {
    static constexpr std::string_view Ready = "Ready";
    static constexpr std::string_view InProgress = "InProgress";
    static constexpr std::string_view Complete = "Complete";
    static constexpr std::string_view Failed = "Failed";
    static constexpr std::string_view Skipped = "Skipped";
};

struct Task {
    std::int64_t id = 0;
    std::string source;
    std::string output;
    std::string preset_id;
    std::string status;
    std::int64_t retry_count = 0;
    std::int64_t max_retry = 0;
    std::optional<std::string> error_msg;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::string source_group;
    std::int64_t sort_order = 0;
    double progress_pct = 0;
};

// Inserts a Ready task; gives its id.
Result<std::int64_t> insert_task(const TaskStore& store, std::string_view source, std::string_view output,
                                 std::string_view preset_id, std::string_view source_group, std::int64_t sort_order,
                                 std::int64_t max_retry);

// Every task in id order. Rows that cannot be read are left out; a database
// failure while reading is an error, not a shorter list.
Result<std::vector<Task>> list_tasks(const TaskStore& store);

// A task row seen in place, field for field as Task: the texts point into
// the row being read and hold only during the call that is given them.
struct TaskRowView {
    std::int64_t id = 0;
    std::string_view source;
    std::string_view output;
    std::string_view preset_id;
    std::string_view status;
    std::int64_t retry_count = 0;
    std::int64_t max_retry = 0;
    std::optional<std::string_view> error_msg;
    std::string_view created_at;
    std::optional<std::string_view> started_at;
    std::optional<std::string_view> finished_at;
    std::string_view source_group;
    std::int64_t sort_order = 0;
    double progress_pct = 0;
};

// The task as a value of its own.
Task copy_task(const TaskRowView& view);

// The tasks of list_tasks, by the same rules, for a caller that has no use
// for the whole list at once and may take its time between rows: they are
// read in stretches, each a read of its own, so that no lock is held while
// the caller works between them (a later stretch sees what other connections
// have committed by then).
class TaskReader {
public:
    static Result<TaskReader> start(const TaskStore& store);

    // Reads on from the last row read, handing each readable row to `each`
    // without copying its texts, until `each` answers false (the rows with
    // the same id as the last one handed still follow) or the tasks end.
    // Gives whether tasks may remain; a failed step is the error.
    Result<bool> read(const std::function<bool(const TaskRowView&)>& each);

    TaskReader(TaskReader&&) noexcept;
    TaskReader& operator=(TaskReader&&) noexcept;
    ~TaskReader();

private:
    explicit TaskReader(std::unique_ptr<Statement> stmt);
    std::unique_ptr<Statement> stmt_;
    std::int64_t next_id_;
    bool done_ = false;
};

// Every task's id in id order, or only the ids above `after`: enough for a
// list to page through the tasks without holding them, reading the rows of a
// page with list_tasks_between. Only the id is read, so a row that
// list_tasks leaves out for an unreadable column is listed here.
Result<std::vector<std::int64_t>> list_task_ids(const TaskStore& store,
                                                std::optional<std::int64_t> after = std::nullopt);

// The ids of the InProgress tasks in id order, read through the status index.
Result<std::vector<std::int64_t>> list_in_progress_ids(const TaskStore& store);

// The highest id, 0 when there is no task. Nothing when the highest id is
// not an integer: a tasks table of another program may hold ids of any type,
// and a text id sorts above every number.
Result<std::optional<std::int64_t>> last_task_id(const TaskStore& store);

// How many tasks there are and the highest id (0 when there is none), in one
// read: a list of ids that has both has every id, as long as new ids are
// handed out above every id the table has held (AUTOINCREMENT), so that a
// task added shows as a higher last id and a task removed as a lower count.
// The count is a pass over the status index. Nothing when the highest id is
// not an integer (as for last_task_id).
struct TaskIdSpan {
    std::int64_t count = 0;
    std::int64_t last_id = 0;
    bool operator==(const TaskIdSpan&) const = default;
};
Result<std::optional<TaskIdSpan>> task_id_span(const TaskStore& store);

// The tasks whose id lies between first_id and last_id (both included), in id
// order; rows are left out, and failures reported, as by list_tasks.
Result<std::vector<Task>> list_tasks_between(const TaskStore& store, std::int64_t first_id, std::int64_t last_id);

// The first Ready task by sort_order, then id, leaving out the ids in
// `passed_over`; nothing when no other task is Ready.
Result<std::optional<Task>> next_ready_task(const TaskStore& store, const std::set<std::int64_t>& passed_over = {});

// The task with this id, or nothing.
Result<std::optional<Task>> get_task(const TaskStore& store, std::int64_t id);

// Whether any task, whatever its status, has exactly this source text.
Result<bool> is_source_queued(const TaskStore& store, std::string_view source);

// Marks the task InProgress unconditionally.
Status mark_in_progress(const TaskStore& store, std::int64_t id);

// Moves the task from Ready to InProgress only while it is still Ready, in one
// statement that changes the status alone (mark_in_progress records the start
// later); false when it was not Ready (another runner took it first). Call it
// while holding the task's lock (task_lock.h explains the order).
Result<bool> claim_task(const TaskStore& store, std::int64_t id);

// Puts a task that claim_task moved to InProgress back to Ready, before its
// run has begun (nothing but the status was changed); false when it was no
// longer InProgress. Call it while still holding the task's lock.
Result<bool> unclaim_task(const TaskStore& store, std::int64_t id);

Status update_progress(const TaskStore& store, std::int64_t id, double pct);
Status mark_complete(const TaskStore& store, std::int64_t id);

// Records a failure: back to Ready while the failure count stays below
// max_retry (gives false), else Failed (gives true).
// Error "任务 {} 不存在" when no task has the id.
Result<bool> mark_failed_or_retry(const TaskStore& store, std::int64_t id, std::string_view message);

// These give the number of rows changed: 0 when no task has the id.
Result<std::int64_t> reset_task(const TaskStore& store, std::int64_t id);
Result<std::int64_t> skip_task(const TaskStore& store, std::int64_t id);

// Deletes every task that is not InProgress; gives the number deleted.
Result<std::int64_t> clear_tasks(const TaskStore& store);

// Inserts a Ready task unless a task with exactly this source text exists,
// the test and the insert made as one step (an immediate transaction), so
// that two scanners that find one file at once queue it once. Gives the new
// id, or nothing when the source was queued already.
Result<std::optional<std::int64_t>> insert_task_if_new(const TaskStore& store, std::string_view source,
                                                       std::string_view output, std::string_view preset_id,
                                                       std::string_view source_group, std::int64_t sort_order,
                                                       std::int64_t max_retry);

}  // namespace korvel
