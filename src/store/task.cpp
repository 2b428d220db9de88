/*
 * Stores and reads queue tasks in the tasks table through the Statement and Row wrappers. Every
 * reader selects the same fourteen columns and converts them in one place. A row first becomes a
 * TaskRowView whose texts point into the statement, and then, where it must outlive the step, an
 * owning Task. Status changes go through one helper that binds the id as ?1 and gives the number
 * of rows changed, so callers can tell whether a conditional update took effect. claim_task and
 * unclaim_task move a task only between Ready and InProgress.
 */
#include "store/task.h"

#include <limits>
#include <set>

#include <fmt/format.h>

#include "store/sqlite_statement.h"
#include "store/timestamp.h"

namespace korvel {

namespace {

// The column order here is the index order that row_view_from_row reads, so both must change
// together.
#define KORVEL_TASK_COLUMNS                                                                                  \
    "SELECT id, source, output, preset_id, status, retry_count, max_retry, error_msg, created_at, started_at, " \
    "finished_at, source_group, sort_order, progress_pct FROM tasks"

// Reads the fourteen columns in field order; the first that does not read
// fails the row.
Result<TaskRowView> row_view_from_row(const Row& row) {
    TaskRowView t;
    RowFields fields;
    // Lets each field be filled in one line; RowFields ignores every call after the first failure.
    auto take = [&fields](auto result, auto& field) { fields.take(std::move(result), field); };
    take(row.integer(0), t.id);
    take(row.text_view(1), t.source);
    take(row.text_view(2), t.output);
    take(row.text_view(3), t.preset_id);
    take(row.text_view(4), t.status);
    take(row.integer(5), t.retry_count);
    take(row.integer(6), t.max_retry);
    take(row.optional_text_view(7), t.error_msg);
    take(row.text_view(8), t.created_at);
    take(row.optional_text_view(9), t.started_at);
    take(row.optional_text_view(10), t.finished_at);
    take(row.text_view(11), t.source_group);
    take(row.integer(12), t.sort_order);
    take(row.number(13), t.progress_pct);
    // The error is that of the first column that did not read.
    if (!fields.status()) return fail(fields.status().error());
    return t;
}

std::optional<std::string> copy_of(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

Result<Task> task_from_row(const Row& row) {
    auto view = row_view_from_row(row);
    if (!view) return fail(std::move(view).error());
    // The view's texts die with the next step, so the Task copies them.
    return copy_task(*view);
}

Result<std::optional<Task>> read_one(Statement& stmt) {
    auto more = stmt.step();
    if (!more) return fail(std::move(more).error());
    // No row means no task with that id, which is not an error.
    if (!*more) return std::optional<Task>{};
    auto task = task_from_row(stmt.row());
    if (!task) return fail(std::move(task).error());
    return std::optional<Task>{std::move(task).value()};
}

// Prepares `sql`, binds id as ?1 and the remaining values as ?2 ..., runs it
// and gives the number of rows changed.
template <class... Args>
Result<std::int64_t> change(const TaskStore& store, const char* sql, std::int64_t id, const Args&... args) {
    auto stmt = Statement::prepare(store.handle(), sql);
    if (!stmt) return fail(std::move(stmt).error());
    Status st = stmt->bind(1, id);
    int index = 2;
    ((st = st ? stmt->bind(index++, args) : st), ...);
    if (!st) return fail(std::move(st).error());
    // The count is what lets claim_task and unclaim_task tell whether their condition matched.
    return stmt->run();
}

Status as_status(Result<std::int64_t> r) {
    if (!r) return fail(std::move(r).error());
    return {};
}

}  // namespace

Task copy_task(const TaskRowView& v) {
    Task t;
    t.id = v.id;
    t.source = v.source;
    t.output = v.output;
    t.preset_id = v.preset_id;
    t.status = v.status;
    t.retry_count = v.retry_count;
    t.max_retry = v.max_retry;
    t.error_msg = copy_of(v.error_msg);
    t.created_at = v.created_at;
    t.started_at = copy_of(v.started_at);
    t.finished_at = copy_of(v.finished_at);
    t.source_group = v.source_group;
    t.sort_order = v.sort_order;
    t.progress_pct = v.progress_pct;
    return t;
}

Result<std::int64_t> insert_task(const TaskStore& store, std::string_view source, std::string_view output,
                                 std::string_view preset_id, std::string_view source_group, std::int64_t sort_order,
                                 std::int64_t max_retry) {
    // A new task always starts Ready, with no retries and zero progress.
    auto stmt = Statement::prepare(
        store.handle(),
        "INSERT INTO tasks (source, output, preset_id, status, retry_count, max_retry, created_at, source_group, "
        "sort_order, progress_pct) VALUES (?1, ?2, ?3, 'Ready', 0, ?4, ?5, ?6, ?7, 0)");
    if (!stmt) return fail(std::move(stmt).error());
    const std::string now = now_text();
    // Every bind runs while the list is built, before any result is checked; the first failure is
    // the one returned.
    for (Status st : {stmt->bind(1, source), stmt->bind(2, output), stmt->bind(3, preset_id), stmt->bind(4, max_retry),
                      stmt->bind(5, std::string_view(now)), stmt->bind(6, source_group), stmt->bind(7, sort_order)}) {
        if (!st) return fail(std::move(st).error());
    }
    if (auto r = stmt->run(); !r) return fail(std::move(r).error());
    // The rowid of the last insert on this connection, which is the run just above.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(store.handle()));
}

Result<TaskReader> TaskReader::start(const TaskStore& store) {
    // Each read resumes from the lowest id not yet seen, instead of holding one open scan across
    // reads.
    auto stmt = Statement::prepare(store.handle(), KORVEL_TASK_COLUMNS " WHERE id >= ?1 ORDER BY id ASC");
    if (!stmt) return fail(std::move(stmt).error());
    return TaskReader(std::make_unique<Statement>(std::move(stmt).value()));
}

TaskReader::TaskReader(std::unique_ptr<Statement> stmt)
    : stmt_(std::move(stmt)), next_id_(std::numeric_limits<std::int64_t>::min()) {}
TaskReader::TaskReader(TaskReader&&) noexcept = default;
TaskReader& TaskReader::operator=(TaskReader&&) noexcept = default;
TaskReader::~TaskReader() = default;

Result<bool> TaskReader::read(const std::function<bool(const TaskRowView&)>& each) {
    if (done_) return false;
    // A bound parameter can only be changed on a reset statement.
    stmt_->reset();
    if (auto st = stmt_->bind(1, next_id_); !st) return fail(std::move(st).error());
    bool enough = false;
    std::int64_t last_id = 0;
    for (;;) {
        auto more = stmt_->step();
        if (!more) {
            stmt_->reset();
            return fail(std::move(more).error());
        }
        if (!*more) {
            done_ = true;
            break;
        }
        const Row row = stmt_->row();
        // Once `each` has asked to stop, one more row is stepped only to learn whether any remain.
        // With ids 1, 2 and 3 and a stop at 2, row 3 ends the read and the next one starts at 3;
        // with a stop at 3, the step finds no row and the reader is done at once.
        if (enough) {
            // The stretch ends between two ids, so the next one starts at
            // the first row it has not seen. A row whose id is no integer is
            // one that does not read.
            auto id = row.integer(0);
            if (!id || *id != last_id) break;
        }
        auto view = row_view_from_row(row);
        // A row that does not convert is skipped; it is not handed to `each` and does not move
        // last_id.
        if (!view) continue;
        last_id = view->id;
        if (!each(*view)) enough = true;
    }
    // Ends this read, so that other connections may write until the next.
    stmt_->reset();
    if (!done_) {
        // Adding one to the largest id would overflow, and no later id can exist anyway.
        if (last_id == std::numeric_limits<std::int64_t>::max()) {
            done_ = true;
        } else {
            next_id_ = last_id + 1;
        }
    }
    // True while rows may remain; false once the table has been read to its end.
    return !done_;
}

Result<std::vector<Task>> list_tasks(const TaskStore& store) {
    auto stmt = Statement::prepare(store.handle(), KORVEL_TASK_COLUMNS " ORDER BY id ASC");
    if (!stmt) return fail(std::move(stmt).error());
    // Rows that do not convert are left out of the list rather than failing it.
    return read_rows<Task>(*stmt, task_from_row);
}

namespace {

// The first column of every row, as integers; rows whose column does not read
// are left out.
Result<std::vector<std::int64_t>> read_ids(Statement& stmt) {
    std::vector<std::int64_t> ids;
    for (;;) {
        auto more = stmt.step();
        if (!more) return fail(std::move(more).error());
        if (!*more) return ids;
        if (auto id = stmt.row().integer(0)) ids.push_back(*id);
    }
}

}  // namespace

Result<std::vector<std::int64_t>> list_task_ids(const TaskStore& store, std::optional<std::int64_t> after) {
    // `after` is exclusive: only ids greater than it are listed.
    auto stmt = Statement::prepare(store.handle(), after ? "SELECT id FROM tasks WHERE id > ?1 ORDER BY id ASC"
                                                         : "SELECT id FROM tasks ORDER BY id ASC");
    if (!stmt) return fail(std::move(stmt).error());
    if (after) {
        if (auto st = stmt->bind(1, *after); !st) return fail(std::move(st).error());
    }
    return read_ids(*stmt);
}

Result<std::vector<std::int64_t>> list_in_progress_ids(const TaskStore& store) {
    auto stmt = Statement::prepare(store.handle(), "SELECT id FROM tasks WHERE status='InProgress' ORDER BY id ASC");
    if (!stmt) return fail(std::move(stmt).error());
    return read_ids(*stmt);
}

Result<std::optional<std::int64_t>> last_task_id(const TaskStore& store) {
    // coalesce makes an empty table give 0 rather than NULL.
    auto stmt = Statement::prepare(store.handle(), "SELECT coalesce(max(id), 0) FROM tasks");
    if (!stmt) return fail(std::move(stmt).error());
    auto more = stmt->step();
    if (!more) return fail(std::move(more).error());
    // An aggregate always gives one row; this branch only keeps the result defined.
    if (!*more) return std::optional<std::int64_t>{0};
    // The one way the value fails to read is a type other than integer.
    auto last = stmt->row().integer(0);
    // An empty optional tells an unreadable value apart from a failed query.
    if (!last) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{*last};
}

Result<std::optional<TaskIdSpan>> task_id_span(const TaskStore& store) {
    // One statement, so that both numbers come from one state of the table.
    // A bare count(*) counts the index that SQLite guesses smallest, the one
    // on source, which is many times the size of the status index on disk
    // and is read from the file again after every commit of another
    // connection; a condition on status that every row meets makes it count
    // the status index's entries instead.
    auto stmt = Statement::prepare(store.handle(),
                                   "SELECT (SELECT count(*) FROM tasks WHERE status IS NULL OR status IS NOT NULL), "
                                   "(SELECT coalesce(max(id), 0) FROM tasks)");
    if (!stmt) return fail(std::move(stmt).error());
    auto more = stmt->step();
    if (!more) return fail(std::move(more).error());
    // With an empty table the count is 0 and coalesce gives 0 as the last id.
    if (!*more) return std::optional<TaskIdSpan>{TaskIdSpan{}};
    auto count = stmt->row().integer(0);
    if (!count) return fail(std::move(count).error());
    auto last = stmt->row().integer(1);
    if (!last) return std::optional<TaskIdSpan>{};
    return std::optional<TaskIdSpan>{TaskIdSpan{*count, *last}};
}

Result<std::vector<Task>> list_tasks_between(const TaskStore& store, std::int64_t first_id, std::int64_t last_id) {
    // BETWEEN includes both ends, so first_id and last_id themselves are listed.
    auto stmt = Statement::prepare(store.handle(), KORVEL_TASK_COLUMNS " WHERE id BETWEEN ?1 AND ?2 ORDER BY id ASC");
    if (!stmt) return fail(std::move(stmt).error());
    for (Status st : {stmt->bind(1, first_id), stmt->bind(2, last_id)})
        if (!st) return fail(std::move(st).error());
    return read_rows<Task>(*stmt, task_from_row);
}

Result<std::optional<Task>> next_ready_task(const TaskStore& store, const std::set<std::int64_t>& passed_over) {
    // The Ready rows in queue order, stepped past the ones passed over; only
    // the rows up to the one given are read.
    auto stmt = Statement::prepare(store.handle(),
                                   KORVEL_TASK_COLUMNS " WHERE status='Ready' ORDER BY sort_order ASC, id ASC");
    if (!stmt) return fail(std::move(stmt).error());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more).error());
        if (!*more) return std::optional<Task>{};
        // Checks the id before converting the whole row; a row whose id does not read is not
        // skipped, and then fails in task_from_row.
        if (auto id = stmt->row().integer(0); id && passed_over.count(*id)) continue;
        auto task = task_from_row(stmt->row());
        if (!task) return fail(std::move(task).error());
        return std::optional<Task>{std::move(task).value()};
    }
}

Result<std::optional<Task>> get_task(const TaskStore& store, std::int64_t id) {
    auto stmt = Statement::prepare(store.handle(), KORVEL_TASK_COLUMNS " WHERE id=?1");
    if (!stmt) return fail(std::move(stmt).error());
    if (auto st = stmt->bind(1, id); !st) return fail(std::move(st).error());
    return read_one(*stmt);
}

Result<bool> is_source_queued(const TaskStore& store, std::string_view source) {
    // An exact match on the stored source text; another spelling of the same file does not count.
    auto stmt = Statement::prepare(store.handle(), "SELECT COUNT(1) FROM tasks WHERE source=?1");
    if (!stmt) return fail(std::move(stmt).error());
    if (auto st = stmt->bind(1, source); !st) return fail(std::move(st).error());
    auto more = stmt->step();
    if (!more) return fail(std::move(more).error());
    if (!*more) return false;
    auto count = stmt->row().integer(0);
    if (!count) return fail(std::move(count).error());
    return *count > 0;
}

Status mark_in_progress(const TaskStore& store, std::int64_t id) {
    const std::string now = now_text();
    // Sets the start time and clears the progress of any earlier attempt, whatever the previous
    // status.
    return as_status(change(store, "UPDATE tasks SET status='InProgress', started_at=?2, progress_pct=0 WHERE id=?1",
                            id, std::string_view(now)));
}

Result<bool> claim_task(const TaskStore& store, std::int64_t id) {
    // The status condition is part of the UPDATE, so of two claims on one Ready task only one
    // changes a row and gets true.
    auto changed = change(store, "UPDATE tasks SET status='InProgress' WHERE id=?1 AND status='Ready'", id);
    if (!changed) return fail(std::move(changed).error());
    return *changed > 0;
}

Result<bool> unclaim_task(const TaskStore& store, std::int64_t id) {
    auto changed = change(store, "UPDATE tasks SET status='Ready' WHERE id=?1 AND status='InProgress'", id);
    if (!changed) return fail(std::move(changed).error());
    return *changed > 0;
}

Status update_progress(const TaskStore& store, std::int64_t id, double pct) {
    return as_status(change(store, "UPDATE tasks SET progress_pct=?2 WHERE id=?1", id, pct));
}

Status mark_complete(const TaskStore& store, std::int64_t id) {
    const std::string now = now_text();
    // Clears any message left by an earlier failed attempt.
    return as_status(change(
        store, "UPDATE tasks SET status='Complete', finished_at=?2, error_msg=NULL, progress_pct=100 WHERE id=?1", id,
        std::string_view(now)));
}

Result<bool> mark_failed_or_retry(const TaskStore& store, std::int64_t id, std::string_view message) {
    auto found = get_task(store, id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(fmt::format("任务 {} 不存在", id));
    const Task& task = **found;
    // A count at the top of the range stays there rather than wrapping.
    const std::int64_t n =
        task.retry_count == std::numeric_limits<std::int64_t>::max() ? task.retry_count : task.retry_count + 1;
    if (n < task.max_retry) {
        // Clearing started_at returns the task to the queue as never started; the message is kept
        // for display.
        auto r = change(store, "UPDATE tasks SET status='Ready', retry_count=?2, error_msg=?3, started_at=NULL WHERE id=?1",
                        id, n, message);
        if (!r) return fail(std::move(r).error());
        return false;
    }
    const std::string now = now_text();
    auto r = change(store, "UPDATE tasks SET status='Failed', retry_count=?2, error_msg=?3, finished_at=?4 WHERE id=?1",
                    id, n, message, std::string_view(now));
    if (!r) return fail(std::move(r).error());
    // True tells the caller that no retry remains.
    return true;
}

Result<std::int64_t> reset_task(const TaskStore& store, std::int64_t id) {
    // retry_count is kept, so a reset task has fewer retries left than a new one; 0 changed rows
    // means no such id.
    return change(store,
                  "UPDATE tasks SET status='Ready', error_msg=NULL, started_at=NULL, finished_at=NULL, progress_pct=0 "
                  "WHERE id=?1",
                  id);
}

Result<std::int64_t> skip_task(const TaskStore& store, std::int64_t id) {
    const std::string now = now_text();
    // Any status is overwritten, an InProgress one included.
    return change(store, "UPDATE tasks SET status='Skipped', finished_at=?2 WHERE id=?1", id, std::string_view(now));
}

Result<std::int64_t> clear_tasks(const TaskStore& store) {
    // Tasks that are running are kept; a row whose status is NULL is also kept, since NOT IN gives
    // NULL for it.
    auto stmt = Statement::prepare(store.handle(), "DELETE FROM tasks WHERE status NOT IN ('InProgress')");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->run();
}

Result<std::optional<std::int64_t>> insert_task_if_new(const TaskStore& store, std::string_view source,
                                                       std::string_view output, std::string_view preset_id,
                                                       std::string_view source_group, std::int64_t sort_order,
                                                       std::int64_t max_retry) {
    // Holding the write lock from the check to the insert keeps two connections from both queuing
    // one source.
    auto transaction = ImmediateTransaction::begin(store.handle());
    if (!transaction) return fail(std::move(transaction).error());
    auto queued = is_source_queued(store, source);
    if (!queued) return fail(std::move(queued).error());
    // This returns without a commit; the transaction's destructor rolls it back, and it has
    // written nothing.
    if (*queued) return std::optional<std::int64_t>{};
    auto id = insert_task(store, source, output, preset_id, source_group, sort_order, max_retry);
    if (!id) return fail(std::move(id).error());
    if (auto committed = transaction->commit(); !committed) return fail(std::move(committed).error());
    return std::optional<std::int64_t>{*id};
}

}  // namespace korvel
