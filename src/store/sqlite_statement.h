#pragma once
// Prepared statements and the database's error texts, for the store's own
// operations. Each statement is released when it goes out of scope.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "platform/result.h"

namespace korvel {

// The database's text for the last failure on `db`: SQLite's message, or
// "Error code {}: {}" when it gives none.
std::string db_error_text(sqlite3* db);

// One row of a stepped statement, read by column position. The readers fail
// with the conversion errors that the task and folder records report.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Result<std::int64_t> integer(int col) const;
    Result<double> number(int col) const;  // an integer or a real value
    Result<std::string> text(int col) const;
    Result<std::optional<std::string>> optional_text(int col) const;
    // The same checks, the text seen in place: valid until the statement
    // steps again.
    Result<std::string_view> text_view(int col) const;
    Result<std::optional<std::string_view>> optional_text_view(int col) const;

private:
    std::string type_error(int col) const;
    sqlite3_stmt* stmt_;
};

// Fills a record's fields from a row's columns in order. After the first
// column that does not read, the later ones are left alone and `status` gives
// that column's error.
class RowFields {
public:
    template <class T, class Field>
    void take(Result<T> result, Field& field) {
        if (!status_) return;
        if (!result) {
            status_ = fail(std::move(result).error());
            return;
        }
        field = std::move(result).value();
    }
    const Status& status() const { return status_; }

private:
    Status status_;
};

class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Status bind(int index, std::string_view text);
    Status bind(int index, std::int64_t value);
    Status bind(int index, double value);

    // Steps once: true when a row came, false when the statement is done.
    Result<bool> step();
    // Steps a statement that gives no rows; the number of rows it changed.
    Result<std::int64_t> run();
    // Makes the statement ready to be bound and run again.
    void reset();

    Row row() const { return Row(stmt_); }

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Status bound(int rc);

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// An immediate transaction: the write lock is taken at its start (waiting as
// long as the busy timeout allows), so that what is read inside it stays true
// until the commit. Rolled back when dropped without a commit.
class ImmediateTransaction {
public:
    static Result<ImmediateTransaction> begin(sqlite3* db);
    ~ImmediateTransaction();
    ImmediateTransaction(ImmediateTransaction&& other) noexcept;
    ImmediateTransaction& operator=(ImmediateTransaction&&) = delete;
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;

    Status commit();

private:
    explicit ImmediateTransaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;  // null once committed or moved from
};

// Steps every row of `stmt` and hands each row that `convert` reads to
// `each`; a row that does not convert is left out, a failed step is the error.
template <class Convert, class Each>
Status for_each_row(Statement& stmt, Convert convert, Each each) {
    for (;;) {
        auto more = stmt.step();
        if (!more) return fail(std::move(more).error());
        if (!*more) return {};
        if (auto record = convert(stmt.row())) each(std::move(record).value());
    }
}

// The rows of for_each_row, kept in a list.
template <class Record, class Convert>
Result<std::vector<Record>> read_rows(Statement& stmt, Convert convert) {
    std::vector<Record> records;
    auto read = for_each_row(stmt, convert, [&records](Record&& r) { records.push_back(std::move(r)); });
    if (!read) return fail(std::move(read).error());
    return records;
}

}  // namespace korvel
