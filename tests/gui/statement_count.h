#pragma once
// Counts the statements that a store's connection runs, the version's pragma
// apart, to check what a frame reads.

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "store/task_store.h"

namespace korvel::test {

class StatementCount {
public:
    explicit StatementCount(const TaskStore& store) : db_(store.handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementCount::on_statement, this);
    }
    ~StatementCount() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementCount(const StatementCount&) = delete;
    StatementCount& operator=(const StatementCount&) = delete;

    // The statements run since the last call.
    int take() { return std::exchange(count_, 0); }

private:
    static int on_statement(unsigned, void* self, void*, void* sql) {
        if (std::string_view(static_cast<const char*>(sql)).rfind("PRAGMA", 0) != 0)
            ++static_cast<StatementCount*>(self)->count_;
        return 0;
    }
    sqlite3* db_;
    int count_ = 0;
};

}  // namespace korvel::test
