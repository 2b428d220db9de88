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

TEST_F(StoreTest, FirstOpeningCreatesExactlyTheSchema) {
    open();
    ASSERT_TRUE(std::filesystem::is_regular_file(db_file()));
    RawDb raw(db_file());
    EXPECT_EQ(raw.rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
              (Strings{"table|settings", "table|tasks", "table|watch_folders"}));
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
        raw.exec("UPDATE tasks SET status='InProgress', started_at='t0', progress_pct=37.5, retry_count=2, "
                 "error_msg='old', finished_at='f0' WHERE id=1;"
                 "UPDATE tasks SET status='Complete', finished_at='f2', progress_pct=100 WHERE id=2;"
                 "UPDATE tasks SET status='Failed', error_msg='e3', started_at='s3' WHERE id=3;"
                 "UPDATE tasks SET status='Skipped', started_at='s4' WHERE id=4;"
                 "UPDATE tasks SET started_at='s5', progress_pct=5 WHERE id=5;");
    }
    const auto before = RawDb(db_file()).rows("SELECT * FROM tasks WHERE id > 1");
    open();
    RawDb raw(db_file());
    EXPECT_EQ(raw.rows("SELECT status, started_at, progress_pct, retry_count, error_msg, finished_at FROM tasks "
                       "WHERE id=1"),
              (Strings{"Ready|NULL|0.0|2|old|f0"}));
    EXPECT_EQ(raw.rows("SELECT * FROM tasks WHERE id > 1"), before);
}

TEST_F(StoreTest, IdsAreNeverReused) {
    auto store = open();
    ASSERT_EQ(*insert_task(store, "a", "o", "p", "g", 0, 1), 1);
    ASSERT_EQ(*insert_task(store, "b", "o", "p", "g", 0, 1), 2);
    ASSERT_EQ(*clear_tasks(store), 2);
    auto again = open();  // a second connection sees the same counter
    EXPECT_EQ(*insert_task(again, "c", "o", "p", "g", 0, 1), 3);
}

TEST_F(StoreTest, NotADatabaseFailsAtTheSchema) {
    std::filesystem::create_directories(home);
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
        test::ScopedEnv uri("KORVEL_HOME", "file:" + db_file().string() + "?mode=ro&rest=");
        auto store = open_store();
        ASSERT_FALSE(store.ok());
        EXPECT_EQ(store.error(), "attempt to write a readonly database");
    }
    std::filesystem::remove(db_file());
    RawDb(db_file()).exec("CREATE TABLE tasks (id INTEGER PRIMARY KEY, status TEXT, progress_pct REAL)");
    auto store = open_store();
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), "no such column: started_at");
}

TEST_F(StoreTest, UnopenableFileReportsThePath) {
    std::filesystem::create_directories(db_file());  // a folder where the file should be
    auto store = open_store();
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), "打开数据库 " + db_file().string() + " 失败: unable to open database file");
}

TEST_F(StoreTest, ConnectionsSeeEachOthersChanges) {
    auto a = open();
    auto b = open();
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
        return v.ok() ? *v : StoreVersion{};
    };
    const StoreVersion start = version(a);
    EXPECT_EQ(version(a), start);
    ASSERT_TRUE(list_tasks(a).ok());
    ASSERT_TRUE(insert_task(a, "s", "o", "p", "g", 0, 1).ok());
    const StoreVersion own = version(a);
    EXPECT_EQ(own.data_version, start.data_version);
    EXPECT_NE(own, start);
    // An update that matches no row changes nothing.
    ASSERT_TRUE(skip_task(a, 99).ok());
    EXPECT_EQ(version(a), own);

    ASSERT_TRUE(update_progress(b, 1, 50).ok());
    const StoreVersion other = version(a);
    EXPECT_NE(other.data_version, own.data_version);
    EXPECT_EQ(version(a), other);
    {
        test::RawDb raw(db_file());
        raw.exec("UPDATE tasks SET progress_pct=60");
    }
    EXPECT_NE(version(a), other);
}

// Another connection holds a write lock for `hold`, or until dropped.
class Locker {
public:
    Locker(const std::filesystem::path& file, std::chrono::milliseconds hold) : raw_(file) {
        raw_.exec("BEGIN EXCLUSIVE");
        thread_ = std::thread([this, hold, done = done_.get_future()] {
            done.wait_for(hold);
            raw_.exec("COMMIT");
        });
    }
    ~Locker() {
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
