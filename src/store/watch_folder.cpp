/*
 * Reads and changes rows of the watch_folders table; each function prepares one SQL statement on
 * the store's handle, binds parameters by number and returns the first prepare, bind or step
 * failure as the error. Rows map to WatchFolder by column position, so the SELECT's column order
 * and watch_folder_from_row must change together.
 */
#include "store/watch_folder.h"

#include "store/sqlite_statement.h"
#include "store/timestamp.h"

namespace korvel {

namespace {

// Reads columns 0 to 5 by position; RowFields keeps each field's outcome, and any one failed read
// makes this whole row a failure for read_rows.
Result<WatchFolder> watch_folder_from_row(const Row& row) {
    WatchFolder f;
    RowFields fields;
    auto take = [&fields](auto result, auto& field) { fields.take(std::move(result), field); };
    take(row.integer(0), f.id);
    take(row.text(1), f.path);
    take(row.text(2), f.preset_id);
    take(row.text(3), f.output_subdir);
    take(row.integer(4), f.poll_interval_sec);
    take(row.optional_text(5), f.last_scanned_at);
    if (!fields.status()) return fail(fields.status().error());
    return f;
}

}  // namespace

Result<std::vector<WatchFolder>> list_watch_folders(const TaskStore& store) {
    auto stmt = Statement::prepare(
        store.handle(),
        "SELECT id, path, preset_id, output_subdir, poll_interval_sec, last_scanned_at FROM watch_folders ORDER BY id ASC");
    if (!stmt) return fail(std::move(stmt).error());
    return read_rows<WatchFolder>(*stmt, watch_folder_from_row);
}

Result<std::int64_t> add_watch_folder(const TaskStore& store, std::string_view path, std::string_view preset_id,
                                      std::int64_t poll_interval_sec) {
    auto stmt = Statement::prepare(
        store.handle(),
        "INSERT INTO watch_folders (path, preset_id, output_subdir, poll_interval_sec) VALUES (?1, ?2, 'Output', ?3)");
    if (!stmt) return fail(std::move(stmt).error());
    // The braced list runs all three binds in order before the loop checks them, so the first
    // failure in bind order is the one returned.
    for (Status st : {stmt->bind(1, path), stmt->bind(2, preset_id), stmt->bind(3, poll_interval_sec)}) {
        if (!st) return fail(std::move(st).error());
    }
    if (auto r = stmt->run(); !r) return fail(std::move(r).error());
    // The rowid is read from the same connection right after the step, so it is this insert's id
    // provided no other insert runs on that handle in between.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(store.handle()));
}

Result<std::int64_t> remove_watch_folder(const TaskStore& store, std::int64_t id) {
    auto stmt = Statement::prepare(store.handle(), "DELETE FROM watch_folders WHERE id=?1");
    if (!stmt) return fail(std::move(stmt).error());
    if (auto st = stmt->bind(1, id); !st) return fail(std::move(st).error());
    return stmt->run();
}

Status touch_watch_folder(const TaskStore& store, std::int64_t id) {
    auto stmt = Statement::prepare(store.handle(), "UPDATE watch_folders SET last_scanned_at=?2 WHERE id=?1");
    if (!stmt) return fail(std::move(stmt).error());
    // now_text gives the fixed +08:00 form, so every stored scan time has one layout.
    const std::string now = now_text();
    for (Status st : {stmt->bind(1, id), stmt->bind(2, std::string_view(now))}) {
        if (!st) return fail(std::move(st).error());
    }
    if (auto r = stmt->run(); !r) return fail(std::move(r).error());
    return {};
}

}  // namespace korvel
