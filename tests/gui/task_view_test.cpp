#include "bin/korvel-gui/task_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/statement_count.h"
#include "store/store_fixture.h"
#include "store/task.h"

namespace korvel {
namespace {

using test::RawDb;
using test::StoreTest;

class TaskViewTest : public StoreTest {
protected:
    TaskStore store = open();
    TaskView view;

    // `n` tasks in one transaction of another connection; every seventh is
    // InProgress, every tenth Failed with a long error text.
    void fill(int n) {
        RawDb raw(db_file());
        raw.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" + std::to_string(n) +
                 ") INSERT INTO tasks (source, output, preset_id, status, error_msg, created_at, source_group,"
                 " progress_pct) SELECT '/媒体/剪辑_' || i || '.mov', 'o' || i, 'douyin-hd',"
                 " CASE WHEN i%7=0 THEN 'InProgress' WHEN i%10=0 THEN 'Failed' ELSE 'Ready' END,"
                 " CASE WHEN i%10=0 THEN printf('%.2000c', '错') END, 't', 'g', i%100 FROM k");
    }

    // As the window does it: a reload, the check for removed tasks once the
    // frame is on the screen, and the next frame's reload when it found some.
    void refresh() {
        ASSERT_TRUE(view.reload(store).ok());
        auto removed = view.check_removals(store);
        ASSERT_TRUE(removed.ok()) << removed.error();
        if (*removed) {
            ASSERT_TRUE(view.reload(store).ok());
        }
    }

    // The view, row by row, against what list_tasks reads.
    void expect_same_as_list() {
        auto list = list_tasks(store);
        ASSERT_TRUE(list.ok()) << list.error();
        ASSERT_EQ(view.size(), list->size());
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Task* row = view.row(store, i);
            ASSERT_NE(row, nullptr) << i;
            const Task& want = (*list)[i];
            ASSERT_EQ(row->id, want.id);
            EXPECT_EQ(row->source, want.source);
            EXPECT_EQ(row->status, want.status);
            EXPECT_EQ(row->progress_pct, want.progress_pct);
            EXPECT_EQ(row->error_msg, want.error_msg);
        }
        EXPECT_FALSE(view.drop_unreadable());
        std::optional<std::int64_t> first_running;
        for (const Task& t : *list)
            if (t.status == TaskStatus::InProgress) {
                first_running = t.id;
                break;
            }
        EXPECT_EQ(view.current() ? std::optional(view.current()->id) : std::nullopt, first_running);
    }
};

TEST_F(TaskViewTest, PagesGiveWhatTheListGives) {
    ASSERT_TRUE(view.reload(store).ok());
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(view.last_id(), 0);
    EXPECT_FALSE(view.current());

    fill(3 * TaskView::kPageRows + 5);
    {
        RawDb raw(db_file());
        raw.exec("DELETE FROM tasks WHERE id IN (2, 64, 65, 66, 130)");
    }
    ASSERT_TRUE(view.reload(store).ok());
    expect_same_as_list();
    EXPECT_EQ(view.last_id(), 3 * static_cast<std::int64_t>(TaskView::kPageRows) + 5);
    // Visited backwards, pages are read again as they come back.
    for (std::size_t i = view.size(); i-- > 0;) ASSERT_NE(view.row(store, i), nullptr);
    EXPECT_EQ(view.current()->id, 7);
}

TEST_F(TaskViewTest, RowsShowTheStoreAsOfTheLastReload) {
    fill(100);
    ASSERT_TRUE(view.reload(store).ok());
    ASSERT_EQ(view.row(store, 0)->progress_pct, 1.0);
    {
        RawDb raw(db_file());
        raw.exec("UPDATE tasks SET progress_pct=55 WHERE id=1; UPDATE tasks SET status='Complete' WHERE id=7;"
                 "DELETE FROM tasks WHERE id=3");
    }
    // A page already read stays as it was until the next reload.
    EXPECT_EQ(view.row(store, 0)->progress_pct, 1.0);
    refresh();
    expect_same_as_list();
    EXPECT_EQ(view.row(store, 0)->progress_pct, 55.0);
    EXPECT_EQ(view.current()->id, 14);
}

// A row that does not read is null the first time it is reached and is left
// out from then on; once it reads again a reload brings it back. An
// InProgress row that does not read is passed over by the status bar.
TEST_F(TaskViewTest, UnreadableRowsAreLeftOutAsTheListLeavesThemOut) {
    fill(150);
    {
        RawDb raw(db_file());
        raw.exec("UPDATE tasks SET source=CAST(x'ff' AS TEXT) WHERE id IN (5, 7, 100);"
                 "UPDATE tasks SET retry_count='x' WHERE id=120");
    }
    ASSERT_TRUE(view.reload(store).ok());
    EXPECT_EQ(view.current()->id, 14);  // 7 does not read
    EXPECT_EQ(view.size(), 149u);
    EXPECT_EQ(view.row(store, 4), nullptr);  // id 5
    EXPECT_NE(view.row(store, 5), nullptr);
    EXPECT_TRUE(view.drop_unreadable());
    EXPECT_FALSE(view.drop_unreadable());
    EXPECT_EQ(view.row(store, 4)->id, 6);

    std::size_t nulls = 0;
    for (std::size_t i = 0; i < view.size(); ++i) nulls += view.row(store, i) == nullptr;
    EXPECT_EQ(nulls, 2u);
    EXPECT_TRUE(view.drop_unreadable());
    expect_same_as_list();

    {
        RawDb raw(db_file());
        raw.exec("UPDATE tasks SET source='fixed' WHERE id IN (5, 7)");
    }
    ASSERT_TRUE(view.reload(store).ok());
    expect_same_as_list();
    EXPECT_EQ(view.row(store, 4)->source, "fixed");
    EXPECT_EQ(view.current()->id, 7);
}

// After a commit of another connection the ids are read again only when
// tasks were added (then only the new ones) or removed: a progress write, a
// start, an end, a Reset or a Skip leaves them, and the rows are read again
// as they are shown. Whatever the change, the view then shows what
// list_tasks reads.
TEST_F(TaskViewTest, IdsAreReadAgainOnlyWhenTasksWereAddedOrRemoved) {
    constexpr int kTasks = 3000;
    const auto insert = [](int n) {
        return "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" + std::to_string(n) +
               ") INSERT INTO tasks (source, output, preset_id, created_at, source_group) SELECT 'n' || i, 'o', 'p', "
               "'t', 'g' FROM k;";
    };
    RawDb raw(db_file());
    raw.exec(insert(kTasks) + "UPDATE tasks SET status='InProgress' WHERE id=2");
    ASSERT_TRUE(view.reload(store).ok());
    test::StatementCount statements(store);

    struct Case {
        const char* what;
        std::string sql;
        int ids_read;  // -1: every id may be read again
    };
    const Case cases[] = {
        {"progress", "UPDATE tasks SET progress_pct=55 WHERE id=2", 0},
        {"a start and an end",
         "UPDATE tasks SET status='InProgress' WHERE id=1500; UPDATE tasks SET status='Complete' WHERE id=2", 0},
        {"reset and skip",
         "UPDATE tasks SET status='Ready', progress_pct=0 WHERE id=1;"
         "UPDATE tasks SET status='Skipped' WHERE id=3000",
         0},
        {"tasks added", insert(5), 5},
        {"a task removed", "DELETE FROM tasks WHERE id=10", -1},
        {"the last removed and one added", "DELETE FROM tasks WHERE id=3005;" + insert(1), -1},
        {"one removed and one added, the count kept", "DELETE FROM tasks WHERE id=20;" + insert(1), -1},
        {"one added and removed again", insert(1) + "DELETE FROM tasks WHERE id=(SELECT max(id) FROM tasks)", -1},
        {"cleared", "DELETE FROM tasks WHERE status NOT IN ('InProgress')", -1},
        {"added to an empty list", "DELETE FROM tasks;" + insert(3), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raw.exec(c.sql);
        statements.take_rows();
        // As the window does it: the reload, the check once the frame is on
        // the screen, and the reload of the next frame when it found a task
        // removed.
        ASSERT_TRUE(view.reload(store).ok());
        auto removed = view.check_removals(store);
        ASSERT_TRUE(removed.ok()) << removed.error();
        // A handful of rows besides the new ids: the highest id, the count,
        // the running task.
        if (c.ids_read >= 0) {
            EXPECT_FALSE(*removed);
            EXPECT_LE(statements.take_rows(), c.ids_read + 8);
        }
        if (*removed) {
            ASSERT_TRUE(view.reload(store).ok());
        }
        expect_same_as_list();
    }
}

// An id that another program wrote itself can keep both numbers: a row given
// an id in a gap while another is removed. The page that holds it finds the
// id the list lacks, and the next reload reads every id.
TEST_F(TaskViewTest, AnIdTheListLacksIsFoundWhenItsPageIsRead) {
    fill(100);
    RawDb raw(db_file());
    raw.exec("DELETE FROM tasks WHERE id=10");
    ASSERT_TRUE(view.reload(store).ok());
    raw.exec("DELETE FROM tasks WHERE id=90; INSERT INTO tasks (id, source, output, preset_id, created_at, "
             "source_group) VALUES (10, 'back', 'o', 'p', 't', 'g')");
    ASSERT_TRUE(view.reload(store).ok());
    EXPECT_FALSE(view.ids_stale());
    for (std::size_t i = 0; i < 5; ++i) view.row(store, i);
    EXPECT_TRUE(view.ids_stale());
    EXPECT_TRUE(view.drop_unreadable());  // the frame is drawn again
    ASSERT_TRUE(view.reload(store).ok());
    EXPECT_FALSE(view.ids_stale());
    expect_same_as_list();
    EXPECT_EQ(view.row(store, 9)->source, "back");
}

// A tasks table of another program whose id column has no type holds text
// ids beside integer ones. The highest id is then text, the shortcuts of the
// reload and of the check for removals cannot be read, and the ids are read
// again in full: progress, new tasks and removals show as ever, the rows with
// text ids left out as list_tasks leaves them out.
TEST_F(TaskViewTest, TextIdsOfAForeignTableLeaveTheListFollowingTheStore) {
    const auto insert = [](const std::string& ids) {
        return "WITH k(i) AS (" + ids +
               ") INSERT INTO tasks (id, source, output, preset_id, created_at, source_group) "
               "SELECT i, 'n' || i, 'o', 'p', 't', 'g' FROM k;";
    };
    {
        RawDb raw(db_file());
        raw.exec("DROP TABLE tasks; CREATE TABLE tasks (id PRIMARY KEY, source TEXT NOT NULL, output TEXT NOT NULL, "
                 "preset_id TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'Ready', retry_count INTEGER NOT NULL "
                 "DEFAULT 0, max_retry INTEGER NOT NULL DEFAULT 1, error_msg TEXT, created_at TEXT NOT NULL, "
                 "started_at TEXT, finished_at TEXT, source_group TEXT NOT NULL, sort_order INTEGER NOT NULL "
                 "DEFAULT 0, progress_pct REAL NOT NULL DEFAULT 0);" +
                 insert("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100) SELECT i FROM n"));
    }
    store = open();
    refresh();
    expect_same_as_list();
    ASSERT_EQ(view.size(), 100u);

    RawDb raw(db_file());
    // A text id comes between the reload, which read an integer highest id,
    // and the check for removals, with a task removed.
    raw.exec("UPDATE tasks SET progress_pct=30 WHERE id=2");
    ASSERT_TRUE(view.reload(store).ok());
    raw.exec(insert("SELECT 'job-7'") + "DELETE FROM tasks WHERE id=50");
    auto removed = view.check_removals(store);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_TRUE(*removed);
    ASSERT_TRUE(view.reload(store).ok());
    expect_same_as_list();
    EXPECT_EQ(view.size(), 99u);

    raw.exec("UPDATE tasks SET progress_pct=55 WHERE id=1;" + insert("SELECT 101"));
    refresh();
    expect_same_as_list();
    EXPECT_EQ(view.row(store, 0)->progress_pct, 55.0);
    EXPECT_EQ(view.last_id(), 101);

    raw.exec("DELETE FROM tasks WHERE id IN (60, 101)");
    refresh();
    expect_same_as_list();
    EXPECT_EQ(view.size(), 98u);
    EXPECT_EQ(view.last_id(), 100);
}

}  // namespace
}  // namespace korvel
