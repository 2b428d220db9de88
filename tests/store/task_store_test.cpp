/*
 * Tests the SQLite-backed task store: how opening creates or adopts the schema, returns tasks left
 * InProgress to Ready and reports failures, plus id allocation, index use by queue lookups, the
 * change version, and waiting on locks. Each test opens the store through the StoreTest fixture,
 * using its home and db_file(). It then checks what reached the file through RawDb, a separate raw
 * connection whose rows come back with columns joined by '|'. statements_of and query_plan capture
 * the SQL a store call runs and how SQLite plans it. Locker holds an exclusive write lock from
 * another connection so the store's waiting and failing can be seen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "store/task.h"
#include "store/task_store.h"
#include "store/watch_folder.h"
#include "store_fixture.h"

namespace korvel {
namespace {

using test::RawDb;
using test::StoreTest;
using Strings = std::vector<std::string>;

// Leaving out names starting with sqlite_ hides SQLite's own tables, such as sqlite_sequence,
// which AUTOINCREMENT adds to the file.
TEST_F(StoreTest, FirstOpeningCreatesExactlyTheSchema) {
    open();
    ASSERT_TRUE(std::filesystem::is_regular_file(db_file()));
    RawDb raw(db_file());
    EXPECT_EQ(raw.rows("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
              (Strings{"table|settings|settings", "table|tasks|tasks", "index|tasks_by_source|tasks",
                       "index|tasks_by_status|tasks", "table|watch_folders|watch_folders"}));
    // Column order matters: with status first, a status filter can use the index, and sort_order
    // second lets its ordering come from the index without a separate sort.
    EXPECT_EQ(raw.rows("SELECT name FROM pragma_index_info('tasks_by_status')"), (Strings{"status", "sort_order"}));
    EXPECT_EQ(raw.rows("SELECT name FROM pragma_index_info('tasks_by_source')"), (Strings{"source"}));
    // name|type|notnull|default|pk
    EXPECT_EQ(raw.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('tasks')"),
              (Strings{"id|INTEGER|0|NULL|1", "source|TEXT|1|NULL|0", "output|TEXT|1|NULL|0",
                       "preset_id|TEXT|1|NULL|0", "status|TEXT|1|'Ready'|0", "retry_count|INTEGER|1|0|0",
                       "max_retry|INTEGER|1|1|0", "error_msg|TEXT|0|NULL|0", "created_at|TEXT|1|NULL|0",
                       "started_at|TEXT|0|NULL|0", "finished_at|TEXT|0|NULL|0", "source_group|TEXT|1|NULL|0",
                       "sort_order|INTEGER|1|0|0", "progress_pct|REAL|1|0|0"}));
    EXPECT_EQ(raw.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('watch_folders')"),
              (Strings{"id|INTEGER|0|NULL|1", "path|TEXT|1|NULL|0", "preset_id|TEXT|1|NULL|0",
                       "output_subdir|TEXT|1|'Output'|0", "poll_interval_sec|INTEGER|1|10|0",
                       "last_scanned_at|TEXT|0|NULL|0"}));
    EXPECT_EQ(raw.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('settings')"),
              (Strings{"key|TEXT|0|NULL|1", "value|TEXT|0|NULL|0"}));
    EXPECT_NE(raw.value("SELECT sql FROM sqlite_master WHERE name='tasks'").find("AUTOINCREMENT"), std::string::npos);
    EXPECT_NE(raw.value("SELECT sql FROM sqlite_master WHERE name='watch_folders'").find("AUTOINCREMENT"),
              std::string::npos);
}

TEST_F(StoreTest, StatusCheckRefusesOtherTexts) {
    open();
    sqlite3* db = nullptr;
    // A separate raw connection writes 'Running', which is not an allowed status, so
    // SQLITE_CONSTRAINT shows the CHECK is part of the table itself and not only of the store's
    // code.
    ASSERT_EQ(sqlite3_open(db_file().c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db,
                                "INSERT INTO tasks (source, output, preset_id, status, created_at, source_group) "
                                "VALUES ('a', 'b', 'p', 'Running', 't', 'g')",
                                nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, SQLITE_CONSTRAINT);
    sqlite3_close(db);
}

TEST_F(StoreTest, ExistingTablesAndRowsAreUsedUnchanged) {
    std::filesystem::create_directories(home);
    {
        RawDb raw(db_file());
        // These tables carry extra columns (extra, note) and a non-default output_subdir; the
        // checks below show opening neither recreates nor alters them.
        raw.exec("CREATE TABLE settings (key TEXT, value TEXT, extra INTEGER);"
                 "INSERT INTO settings VALUES ('k', 'v', 7);"
                 "CREATE TABLE watch_folders (id INTEGER PRIMARY KEY, path TEXT, preset_id TEXT, "
                 "output_subdir TEXT, poll_interval_sec INTEGER, last_scanned_at TEXT, note TEXT);"
                 "INSERT INTO watch_folders VALUES (4, '/w', 'p', 'Out', 3, NULL, 'n');");
    }
    auto store = open();
    RawDb raw(db_file());
    EXPECT_EQ(raw.rows("SELECT * FROM settings"), (Strings{"k|v|7"}));
    EXPECT_EQ(raw.rows("SELECT * FROM watch_folders"), (Strings{"4|/w|p|Out|3|NULL|n"}));
    // The store still reads watch_folders with an unknown column present and takes the row's own
    // 'Out'.
    auto folders = list_watch_folders(store);
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 1u);
    EXPECT_EQ((*folders)[0].output_subdir, "Out");
}

TEST_F(StoreTest, OpeningPutsStaleInProgressTasksBackAndLeavesOthers) {
    {
        auto store = open();
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(insert_task(store, "s", "o", "p", "g", 0, 3).ok());
    }
    {
        RawDb raw(db_file());
        // Row 1 is InProgress with every column filled; rows 2 to 5 cover the other statuses, and
        // row 5 is a Ready row that still has started_at, to show only InProgress is touched.
        raw.exec("UPDATE tasks SET status='InProgress', started_at='t0', progress_pct=37.5, retry_count=2, "
                 "error_msg='old', finished_at='f0' WHERE id=1;"
                 "UPDATE tasks SET status='Complete', finished_at='f2', progress_pct=100 WHERE id=2;"
                 "UPDATE tasks SET status='Failed', error_msg='e3', started_at='s3' WHERE id=3;"
                 "UPDATE tasks SET status='Skipped', started_at='s4' WHERE id=4;"
                 "UPDATE tasks SET started_at='s5', progress_pct=5 WHERE id=5;");
    }
    // Snapshot of the rows that must survive the reopening byte for byte.
    const auto before = RawDb(db_file()).rows("SELECT * FROM tasks WHERE id > 1");
    open();
    RawDb raw(db_file());
    // The recovery sets status to Ready, clears started_at and zeroes progress_pct, shown as 0.0
    // since the column is REAL, but keeps retry_count 2, error_msg and finished_at.
    EXPECT_EQ(raw.rows("SELECT status, started_at, progress_pct, retry_count, error_msg, finished_at FROM tasks "
                       "WHERE id=1"),
              (Strings{"Ready|NULL|0.0|2|old|f0"}));
    EXPECT_EQ(raw.rows("SELECT * FROM tasks WHERE id > 1"), before);
}

TEST_F(StoreTest, IdsAreNeverReused) {
    auto store = open();
    ASSERT_EQ(*insert_task(store, "a", "o", "p", "g", 0, 1), 1);
    ASSERT_EQ(*insert_task(store, "b", "o", "p", "g", 0, 1), 2);
    // clear_tasks reports the 2 rows it deleted; the next id is still 3, not 1, because the
    // AUTOINCREMENT counter outlives the rows.
    ASSERT_EQ(*clear_tasks(store), 2);
    auto again = open();  // a second connection sees the same counter
    EXPECT_EQ(*insert_task(again, "c", "o", "p", "g", 0, 1), 3);
}

TEST_F(StoreTest, NotADatabaseFailsAtTheSchema) {
    std::filesystem::create_directories(home);
    // 4096 bytes of 'x' is a file SQLite only rejects at its first statement, so the failure
    // surfaces at the schema step, with SQLite's message after the store's prefix.
    test::write_file(db_file(), std::string(4096, 'x'));
    auto store = open_store();
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), "建表失败: file is not a database");
}

// The recovery's update fails the opening even when no task is InProgress:
// a database that cannot be written, or a tasks table without its columns.
TEST_F(StoreTest, RecoveryFailsTheOpeningWithNothingToReset) {
    open();
    {
        // Read-only through a URI name; the folder that names it is made in
        // the current directory.
        test::ScopedCwd cwd(tmp.path());
        // KORVEL_HOME is given as a SQLite URI with mode=ro, so the store's connection to the
        // existing file can read but not write.
        test::ScopedEnv uri("KORVEL_HOME", "file:" + db_file().string() + "?mode=ro&rest=");
        auto store = open_store();
        ASSERT_FALSE(store.ok());
        // The message comes back bare, without the schema step's prefix, because the tables
        // already exist and the first write attempted is the recovery's update.
        EXPECT_EQ(store.error(), "attempt to write a readonly database");
    }
    std::filesystem::remove(db_file());
    RawDb(db_file()).exec(
        "CREATE TABLE tasks (id INTEGER PRIMARY KEY, source TEXT, status TEXT, sort_order INTEGER, progress_pct REAL)");
    auto store = open_store();
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), "no such column: started_at");
}

// A tasks table made by another program is used as it is: an index whose
// columns it lacks is left out, and the opening goes on to the recovery.
TEST_F(StoreTest, TasksTableWithoutAnIndexedColumnGetsTheOtherIndexes) {
    struct Case {
        const char* columns;
        const char* error;  // of the opening, "" for none
        Strings indexes;
    };
    // Traces: the first table lacks sort_order so only tasks_by_source is made; the second lacks
    // source; the third lacks status, so tasks_by_status is skipped and the recovery's status
    // filter fails.
    const Case cases[] = {
        {"id INTEGER PRIMARY KEY, source TEXT, status TEXT, started_at TEXT, progress_pct REAL", "",
         {"tasks_by_source"}},
        {"id INTEGER PRIMARY KEY, status TEXT, sort_order INTEGER, started_at TEXT, progress_pct REAL", "",
         {"tasks_by_status"}},
        {"id INTEGER PRIMARY KEY, source TEXT, sort_order INTEGER, started_at TEXT, progress_pct REAL",
         "no such column: status", {"tasks_by_source"}},
        // Column names are the same whatever their case.
        {"id INTEGER PRIMARY KEY, SOURCE TEXT, Status TEXT, Sort_Order INTEGER, started_at TEXT, progress_pct REAL",
         "", {"tasks_by_source", "tasks_by_status"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        // Each table that opens has a task left InProgress for the recovery.
        const bool opens = *c.error == '\0';
        {
            RawDb raw(db_file());
            raw.exec(std::string("CREATE TABLE tasks (") + c.columns + ")");
            if (opens) {
                // Only these columns are filled; the hand-made tables have no NOT NULL columns
                // that would refuse the row.
                raw.exec("INSERT INTO tasks (id, status, started_at, progress_pct) VALUES (7, 'InProgress', 's', 40)");
            }
        }
        auto store = open_store();
        if (opens) {
            ASSERT_TRUE(store.ok()) << c.columns << ": " << store.error();
        } else {
            ASSERT_FALSE(store.ok()) << c.columns;
            EXPECT_EQ(store.error(), c.error) << c.columns;
        }
        RawDb raw(db_file());
        const std::string own = " AND name NOT LIKE 'sqlite_%' ORDER BY name";
        // Indexes and tables are checked on failure too: settings and watch_folders are created
        // before the recovery fails and stay in the file.
        EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type='index'" + own), c.indexes) << c.columns;
        EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type='table'" + own),
                  (Strings{"settings", "tasks", "watch_folders"}))
            << c.columns;
        if (opens) {
            EXPECT_EQ(raw.rows("SELECT status, started_at, progress_pct FROM tasks"), (Strings{"Ready|NULL|0.0"}))
                << c.columns;
        }
    }
}

// The tables exactly as a build without the indexes created them.
constexpr const char* kSchemaWithoutIndexes =
    "CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, output TEXT NOT NULL, "
    "preset_id TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'Ready' "
    "CHECK(status IN ('Ready','InProgress','Complete','Failed','Skipped')), retry_count INTEGER NOT NULL DEFAULT 0, "
    "max_retry INTEGER NOT NULL DEFAULT 1, error_msg TEXT, created_at TEXT NOT NULL, started_at TEXT, "
    "finished_at TEXT, source_group TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, "
    "progress_pct REAL NOT NULL DEFAULT 0);"
    "CREATE TABLE watch_folders (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, preset_id TEXT NOT NULL, "
    "output_subdir TEXT NOT NULL DEFAULT 'Output', poll_interval_sec INTEGER NOT NULL DEFAULT 10, "
    "last_scanned_at TEXT);"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);";

TEST_F(StoreTest, DatabaseWithoutIndexesGainsThemAndKeepsItsRows) {
    std::filesystem::create_directories(home);
    {
        RawDb raw(db_file());
        raw.exec(kSchemaWithoutIndexes);
        // Rows 2 and 4 are Ready with sort_order 5 and 2; row 3 is InProgress and should also
        // become Ready with sort_order 5.
        raw.exec("INSERT INTO tasks (source, output, preset_id, status, created_at, source_group, sort_order, "
                 "started_at, progress_pct) VALUES "
                 "('/v/a.mp4', '/o/a.mp4', 'p', 'Complete', 't', 'g', 0, 's', 100), "
                 "('/v/b.mp4', '/o/b.mp4', 'p', 'Ready', 't', 'g', 5, NULL, 0), "
                 "('/v/c.mp4', '/o/c.mp4', 'p', 'InProgress', 't', 'g', 5, 's', 40), "
                 "('/v/d.mp4', '/o/d.mp4', 'p', 'Ready', 't', 'g', 2, NULL, 0);"
                 "INSERT INTO watch_folders (path, preset_id) VALUES ('/w', 'p');");
    }
    // Every row except the InProgress one must be unchanged after the indexes are built over
    // existing data.
    const auto untouched = RawDb(db_file()).rows("SELECT * FROM tasks WHERE id <> 3");
    auto store = open();
    RawDb raw(db_file());
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (Strings{"tasks_by_source", "tasks_by_status"}));
    EXPECT_EQ(raw.rows("SELECT * FROM tasks WHERE id <> 3"), untouched);
    EXPECT_EQ(raw.rows("SELECT status, started_at, progress_pct FROM tasks WHERE id = 3"), (Strings{"Ready|NULL|0.0"}));
    // integrity_check confirms the indexes built over existing rows match the table.
    EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");

    auto next = next_ready_task(store);
    ASSERT_TRUE(next.ok() && next->has_value());
    EXPECT_EQ((*next)->id, 4);  // sort_order 2 before the two of 5
    // The source of a Complete task still counts as queued, so is_source_queued is not limited to
    // Ready tasks.
    EXPECT_TRUE(*is_source_queued(store, "/v/a.mp4"));
    EXPECT_FALSE(*is_source_queued(store, "/v/e.mp4"));
    // The new id continues after the four existing rows.
    EXPECT_EQ(*insert_task(store, "/v/e.mp4", "/o/e.mp4", "p", "g", 0, 1), 5);
    EXPECT_TRUE(*is_source_queued(store, "/v/e.mp4"));
    EXPECT_EQ(list_tasks(store)->size(), 5u);
    EXPECT_EQ(list_watch_folders(store)->size(), 1u);
}

// The SQL texts of the statements that `op` runs on the store's connection.
template <class Op>
Strings statements_of(const TaskStore& store, Op op) {
    Strings sql;
    // SQLITE_TRACE_STMT fires as each statement starts, with the statement pointer as the third
    // argument; sqlite3_sql gives its prepared text with placeholders kept, so the text can be fed
    // to EXPLAIN QUERY PLAN.
    sqlite3_trace_v2(
        store.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* out, void* stmt, void*) {
            static_cast<Strings*>(out)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
            return 0;
        },
        &sql);
    op();
    // Tracing is switched off before returning because the callback holds a pointer to the local
    // vector sql.
    sqlite3_trace_v2(store.handle(), 0, nullptr, nullptr);
    return sql;
}

// Every step of a query's plan, joined with "; ".
std::string query_plan(RawDb& raw, const std::string& sql) {
    std::string plan;
    for (const std::string& row : raw.rows("EXPLAIN QUERY PLAN " + sql)) {
        // Each plan row ends with the detail column, so the text after the last '|' is the step's
        // description.
        plan += (plan.empty() ? "" : "; ") + row.substr(row.rfind('|') + 1);
    }
    return plan;
}

// The lookups that run for every task and every watched file search their
// index instead of scanning and sorting the whole table.
TEST_F(StoreTest, QueueLookupsSearchTheirIndex) {
    auto store = open();
    // Fifty distinct sources fill the tables the plans are checked against.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(insert_task(store, "/v/" + std::to_string(i), "o", "p", "g", 0, 1).ok());
    RawDb raw(db_file());
    struct Case {
        const char* what;
        Strings statements;
        const char* index;
    };
    const Case cases[] = {
        {"next_ready_task", statements_of(store, [&] { (void)next_ready_task(store); }), "tasks_by_status"},
        {"is_source_queued", statements_of(store, [&] { (void)is_source_queued(store, "/v/7"); }), "tasks_by_source"},
        // The opening's search for tasks left InProgress.
        {"recovery", {"SELECT id FROM tasks WHERE status='InProgress'"}, "tasks_by_status"},
    };
    for (const Case& c : cases) {
        // Each lookup must run as one statement, otherwise only the first would be planned.
        ASSERT_EQ(c.statements.size(), 1u) << c.what;
        const std::string plan = query_plan(raw, c.statements[0]);
        EXPECT_NE(plan.find(std::string("INDEX ") + c.index), std::string::npos) << c.what << ": " << plan;
        EXPECT_EQ(plan.find("SCAN"), std::string::npos) << c.what << ": " << plan;
        // A TEMP B-TREE step would mean the ORDER BY is sorted at run time instead of read from
        // the index.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.what << ": " << plan;
    }
}

TEST_F(StoreTest, UnopenableFileReportsThePath) {
    // A directory where the database file should be makes opening fail, and the error text has to
    // include the full path.
    std::filesystem::create_directories(db_file());  // a folder where the file should be
    auto store = open_store();
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), "打开数据库 " + db_file().string() + " 失败: unable to open database file");
}

TEST_F(StoreTest, ConnectionsSeeEachOthersChanges) {
    auto a = open();
    auto b = open();
    // A commit on connection a is visible to b, and b's skip is then visible to a, so neither
    // connection serves stale cached rows.
    ASSERT_TRUE(insert_task(a, "s", "o", "p", "g", 0, 1).ok());
    auto seen = list_tasks(b);
    ASSERT_TRUE(seen.ok());
    EXPECT_EQ(seen->size(), 1u);
    ASSERT_TRUE(skip_task(b, 1).ok());
    EXPECT_EQ((*get_task(a, 1))->status, "Skipped");
}

// The version moves with every commit of another connection and every row
// this one changes, and only then.
TEST_F(StoreTest, VersionMovesWhenTheDatabaseChanges) {
    auto a = open();
    auto b = open();
    auto version = [](const TaskStore& s) {
        auto v = store_version(s);
        EXPECT_TRUE(v.ok()) << v.error();
        // On failure a default StoreVersion is returned, so the comparisons below also fail
        // instead of reading an empty result.
        return v.ok() ? *v : StoreVersion{};
    };
    const StoreVersion start = version(a);
    EXPECT_EQ(version(a), start);
    ASSERT_TRUE(list_tasks(a).ok());
    ASSERT_TRUE(insert_task(a, "s", "o", "p", "g", 0, 1).ok());
    const StoreVersion own = version(a);
    // data_version is unchanged by this connection's own commits, yet own differs from start, so
    // the version also counts rows this connection changes.
    EXPECT_EQ(own.data_version, start.data_version);
    EXPECT_NE(own, start);
    // An update that matches no row changes nothing.
    ASSERT_TRUE(skip_task(a, 99).ok());
    EXPECT_EQ(version(a), own);

    // A commit by connection b moves data_version as seen from a.
    ASSERT_TRUE(update_progress(b, 1, 50).ok());
    const StoreVersion other = version(a);
    EXPECT_NE(other.data_version, own.data_version);
    EXPECT_EQ(version(a), other);
    {
        test::RawDb raw(db_file());
        // A raw connection outside the store moves the version the same way.
        raw.exec("UPDATE tasks SET progress_pct=60");
    }
    EXPECT_NE(version(a), other);
}

// Another connection holds a write lock for `hold`, or until dropped.
class Locker {
public:
    // The exclusive transaction starts on the constructing thread; the worker only commits it, so
    // raw_ is used by one thread at a time.
    Locker(const std::filesystem::path& file, std::chrono::milliseconds hold) : raw_(file) {
        raw_.exec("BEGIN EXCLUSIVE");
        // done_ and raw_ are declared before thread_, so both exist before the worker starts.
        thread_ = std::thread([this, hold, done = done_.get_future()] {
            // wait_for returns at the end of hold or as soon as the destructor fulfils the
            // promise, so a long hold ends when the Locker goes out of scope.
            done.wait_for(hold);
            raw_.exec("COMMIT");
        });
    }
    ~Locker() {
        // Setting the promise before join keeps a 60 s lock from holding up the test's end; raw_
        // is destroyed only after the join.
        done_.set_value();
        thread_.join();
    }

private:
    RawDb raw_;
    std::promise<void> done_;
    std::thread thread_;
};

TEST_F(StoreTest, ShortLockIsWaitedFor) {
    auto store = open();
    // 400 ms is within the store's busy timeout, so the insert waits for the commit and then
    // succeeds.
    Locker lock(db_file(), std::chrono::milliseconds(400));
    EXPECT_TRUE(insert_task(store, "s", "o", "p", "g", 0, 1).ok());
    auto tasks = list_tasks(store);
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    EXPECT_EQ(tasks->size(), 1u);
}

TEST_F(StoreTest, LockLongerThanTheTimeoutFailsReadsAndWrites) {
    auto store = open();
    ASSERT_TRUE(insert_task(store, "s", "o", "p", "g", 0, 1).ok());
    ASSERT_TRUE(add_watch_folder(store, "/w", "p", 10).ok());
    // Sixty seconds is past the timeout, so both lists must fail with SQLite's locked error.
    Locker lock(db_file(), std::chrono::milliseconds(60000));
    // Lists must not pass a failed read off as a short list.
    auto tasks = list_tasks(store);
    ASSERT_FALSE(tasks.ok());
    EXPECT_EQ(tasks.error(), "database is locked");
    auto folders = list_watch_folders(store);
    ASSERT_FALSE(folders.ok());
    EXPECT_EQ(folders.error(), "database is locked");
}

}  // namespace
}  // namespace korvel
