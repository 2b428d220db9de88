/*
 * Wraps SQLite's prepared statements and transactions in owning types that report every failure as
 * a Result carrying the connection's error text. A statement made by Statement::prepare is bound,
 * stepped with step or run, read through Row, and reset for reuse; its destructor finalizes it.
 * Row's readers check each column's storage type before reading, and turn a mismatch or invalid
 * UTF-8 into a message naming the column. ImmediateTransaction takes the write lock in begin and
 * rolls back in its destructor unless commit succeeded.
 */
#include "store/sqlite_statement.h"

#include <fmt/format.h>

#include "platform/utf8.h"

namespace korvel {

std::string db_error_text(sqlite3* db) {
    // With no handle there is no message to ask for, so the text falls back to SQLite's generic
    // text for SQLITE_NOMEM.
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    const char* msg = db ? sqlite3_errmsg(db) : nullptr;
    if (msg && *msg) return msg;
    return fmt::format("Error code {}: {}", code, sqlite3_errstr(code));
}

namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        // SQLITE_NULL and any unexpected type code both land here.
        default: return "Null";
    }
}

}  // namespace

std::string Row::type_error(int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(stmt_, col)),
                       col, name ? name : "");
}

Result<std::int64_t> Row::integer(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return fail(type_error(col));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<double> Row::number(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    // An integer column is widened, so a stored 50 reads as 50.0.
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
    return fail(type_error(col));
}

Result<std::string_view> Row::text_view(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return fail(type_error(col));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int len = sqlite3_column_bytes(stmt_, col);
    // SQLite may give a null pointer for a zero-length value; that becomes an empty view rather
    // than a view over null.
    const std::string_view value = bytes ? std::string_view(bytes, static_cast<std::size_t>(len)) : std::string_view();
    // Text that SQLite holds but that is not valid UTF-8 fails here, so callers never see such
    // bytes.
    if (auto fault = utf8_fault(value)) {
        return fail(fmt::format("Conversion error from type Text at index: {}, {}", col, fault->describe()));
    }
    return value;
}

Result<std::optional<std::string_view>> Row::optional_text_view(int col) const {
    // Only SQL NULL counts as absent; any other non-text type still fails in text_view.
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string_view>{};
    auto value = text_view(col);
    if (!value) return fail(std::move(value).error());
    return std::optional<std::string_view>{*value};
}

Result<std::string> Row::text(int col) const {
    auto value = text_view(col);
    if (!value) return fail(std::move(value).error());
    return std::string(*value);
}

Result<std::optional<std::string>> Row::optional_text(int col) const {
    auto value = optional_text_view(col);
    if (!value) return fail(std::move(value).error());
    if (!*value) return std::optional<std::string>{};
    return std::optional<std::string>{std::string(**value)};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so `sql` need not end in a NUL.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        // On failure `stmt` may be null or partly made; finalizing a null statement does nothing.
        sqlite3_finalize(stmt);
        return fail(db_error_text(db));
    }
    return Statement(db, stmt);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The moved-from statement is left null, so its destructor's finalize does nothing.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Status Statement::bound(int rc) {
    if (rc != SQLITE_OK) return fail(db_error_text(db_));
    return {};
}

Status Statement::bind(int index, std::string_view text) {
    // A default string_view has a null data pointer, so "" is bound instead. SQLITE_TRANSIENT
    // makes SQLite copy the bytes, so the caller's text need not outlive the bind.
    return bound(sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, std::int64_t value) {
    return bound(sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)));
}

Status Statement::bind(int index, double value) { return bound(sqlite3_bind_double(stmt_, index, value)); }

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(db_error_text(db_));
}

Result<std::int64_t> Statement::run() {
    for (;;) {
        auto more = step();
        if (!more) return fail(std::move(more).error());
        // A statement that yields rows is stepped to its end, and the rows are discarded.
        if (!*more) break;
    }
    // The count is taken from the connection, so it is that of the last completed INSERT, UPDATE
    // or DELETE on it.
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

void Statement::reset() {
    // Reset alone keeps the old values; clearing them makes an unbound parameter read as NULL on
    // the next run.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Result<ImmediateTransaction> ImmediateTransaction::begin(sqlite3* db) {
    // IMMEDIATE takes the write lock now, so a busy database fails here rather than at the first
    // write.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db_error_text(db));
    return ImmediateTransaction(db);
}

ImmediateTransaction::~ImmediateTransaction() {
    // Runs only while uncommitted: when the commit fails, db_ is still set and the work is rolled
    // back here.
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

ImmediateTransaction::ImmediateTransaction(ImmediateTransaction&& other) noexcept : db_(other.db_) {
    other.db_ = nullptr;
}

Status ImmediateTransaction::commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db_error_text(db_));
    // Cleared only after a successful COMMIT, so the destructor does not roll back committed work.
    db_ = nullptr;
    return {};
}

}  // namespace korvel
