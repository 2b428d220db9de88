#pragma once
// Counts the statements that a store's connection runs and the rows they
// give, the version's pragma apart, to check what a frame reads.

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "store/task_store.h"

namespace korvel::test {

class StatementCount {
public:
    explicit StatementCount(const TaskStore& store) : db_(store.handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &StatementCount::on_event, this);
    }
    ~StatementCount() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementCount(const StatementCount&) = delete;
    StatementCount& operator=(const StatementCount&) = delete;

    // The statements run since the last call.
    int take() { return std::exchange(count_, 0); }
    // The rows that statements gave since the last call.
    int take_rows() { return std::exchange(rows_, 0); }

private:
    static int on_event(unsigned type, void* context, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql && std::string_view(sql).rfind("PRAGMA", 0) == 0) return 0;
        auto* self = static_cast<StatementCount*>(context);
        ++(type == SQLITE_TRACE_ROW ? self->rows_ : self->count_);
        return 0;
    }
    sqlite3* db_;
    int count_ = 0;
    int rows_ = 0;
};

}  // namespace korvel::test
