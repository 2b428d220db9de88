/*
 * Exercises the task queue store against a real database file. Each test inserts rows through the
 * fixture's add helper and moves them through the status calls. It then checks what get_task,
 * list_tasks and next_ready_task read back. Some tests open a raw connection and damage rows
 * directly, to pin down which reads skip an unreadable row and which report it. The last tests
 * check TaskReader, which hands rows over in stretches, against list_tasks field for field,
 * including when another connection writes between stretches.
 */
#include <gtest/gtest.h>

#include <optional>
#include <algorithm>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "store/task.h"
#include "store_fixture.h"

namespace korvel {
namespace {

using test::RawDb;
using test::StoreTest;

class TaskTest : public StoreTest {
protected:
    TaskStore store = open();

    // Inserts with output set to source plus ".out.mp4" and a fixed preset and group. A failed
    // insert is recorded by EXPECT_TRUE and gives -1, so the test goes on and fails at its id
    // check.
    std::int64_t add(const std::string& source, std::int64_t sort_order = 0, std::int64_t max_retry = 1) {
        auto id = insert_task(store, source, source + ".out.mp4", "douyin", "grp-1-0", sort_order, max_retry);
        EXPECT_TRUE(id.ok());
        return id.ok() ? *id : -1;
    }
    // Throws instead of asserting, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. A read error and a missing row both end the test.
    Task task(std::int64_t id) {
        auto t = get_task(store, id);
        if (!t.ok() || !*t) throw std::runtime_error("no task");
        return **t;
    }
};

TEST_F(TaskTest, InsertReadsBack) {
    // The first row of a fresh store gets id 1.
    ASSERT_EQ(add("/v/a.mov", 7, 3), 1);
    const Task t = task(1);
    EXPECT_EQ(t.source, "/v/a.mov");
    EXPECT_EQ(t.output, "/v/a.mov.out.mp4");
    EXPECT_EQ(t.preset_id, "douyin");
    EXPECT_EQ(t.status, TaskStatus::Ready);
    EXPECT_EQ(t.retry_count, 0);
    EXPECT_EQ(t.max_retry, 3);
    EXPECT_EQ(t.sort_order, 7);
    EXPECT_EQ(t.source_group, "grp-1-0");
    EXPECT_EQ(t.progress_pct, 0);
    // created_at is written in the fixed +08:00 form of the timestamp text.
    EXPECT_TRUE(t.created_at.ends_with("+08:00"));
    EXPECT_FALSE(t.error_msg || t.started_at || t.finished_at);
    // An empty text is stored as text, not as NULL.
    ASSERT_TRUE(insert_task(store, "", "", "", "", 0, 1).ok());
    EXPECT_EQ(task(2).source, "");
}

TEST_F(TaskTest, QueueOrderIsSortOrderThenId) {
    add("a", 5);
    add("b", 0);
    add("c", 0);
    // Trace: a has sort_order 5 and b and c have 0, so b (id 2) comes before c (id 3) by id, and a
    // comes last.
    EXPECT_EQ((*next_ready_task(store))->id, 2);
    ASSERT_TRUE(mark_in_progress(store, 2).ok());
    EXPECT_EQ((*next_ready_task(store))->id, 3);
    ASSERT_TRUE(skip_task(store, 3).ok());
    ASSERT_TRUE(mark_complete(store, 1).ok());
    // With 2 in progress, 3 skipped and 1 complete, no Ready row is left. The result is ok and
    // holds no value, rather than being an error.
    auto none = next_ready_task(store);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    // list_tasks shows every status and is ordered by id, not by queue order.
    auto all = list_tasks(store);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].id, 1);
    EXPECT_EQ((*all)[2].id, 3);
}

TEST_F(TaskTest, PassedOverTasksAreLeftOutOfTheQueueOrder) {
    add("a", 5);
    add("b", 0);
    add("c", 0);
    // Each case names the ids to pass over and the next id expected. {7} shows that an id with no
    // row changes nothing, and passing over all three leaves none.
    struct Case {
        std::set<std::int64_t> passed_over;
        std::optional<std::int64_t> next;
    };
    const std::vector<Case> cases = {
        {{}, 2}, {{2}, 3}, {{2, 3}, 1}, {{1, 3}, 2}, {{1, 2, 3}, std::nullopt}, {{7}, 2},
    };
    for (const Case& c : cases) {
        auto next = next_ready_task(store, c.passed_over);
        ASSERT_TRUE(next.ok()) << next.error();
        EXPECT_EQ(next->has_value() ? std::optional<std::int64_t>((*next)->id) : std::nullopt, c.next)
            << ::testing::PrintToString(c.passed_over);
    }
    // Only Ready tasks count, passed over or not.
    ASSERT_TRUE(mark_in_progress(store, 2).ok());
    // Row 2 is no longer Ready and row 3 is passed over, so row 1, with sort_order 5, is next.
    EXPECT_EQ((*next_ready_task(store, {3}))->id, 1);
}

TEST_F(TaskTest, ClaimTakesOnlyAReadyTask) {
    add("a");
    ASSERT_TRUE(update_progress(store, 1, 42.5).ok());
    // A second connection to the same file, so the second claim sees the first claim's write only
    // through the database.
    auto other = open();
    auto first = claim_task(store, 1);
    auto second = claim_task(other, 1);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_TRUE(*first);
    // The first claim turns Ready into InProgress. The second finds the row no longer Ready and
    // gets false, not an error.
    EXPECT_FALSE(*second);
    // The status alone: the start is recorded by mark_in_progress.
    const Task t = task(1);
    EXPECT_EQ(t.status, TaskStatus::InProgress);
    EXPECT_FALSE(t.started_at.has_value());
    // Claiming leaves untouched the progress written before it.
    EXPECT_EQ(t.progress_pct, 42.5);
    // A missing id and a completed task both give false.
    EXPECT_FALSE(*claim_task(store, 99));
    ASSERT_TRUE(mark_complete(store, 1).ok());
    EXPECT_FALSE(*claim_task(store, 1));
}

TEST_F(TaskTest, FailureCountsAgainstMaxRetry) {
    add("once", 0, 1);
    ASSERT_TRUE(update_progress(store, 1, 42.5).ok());
    auto failed = mark_failed_or_retry(store, 1, "boom");
    ASSERT_TRUE(failed.ok());
    // True means the failure is final: with max_retry 1, the first failure brings retry_count to
    // the limit.
    EXPECT_TRUE(*failed);
    Task t = task(1);
    EXPECT_EQ(t.status, TaskStatus::Failed);
    EXPECT_EQ(t.retry_count, 1);
    EXPECT_EQ(t.error_msg, "boom");
    EXPECT_TRUE(t.finished_at.has_value());
    EXPECT_EQ(t.progress_pct, 42.5);

    add("thrice", 0, 3);
    ASSERT_TRUE(mark_in_progress(store, 2).ok());
    // Trace with max_retry 3: failures one and two leave retry_count below 3 and return the task
    // to Ready, keeping the error text but clearing both times. The third failure makes the count
    // 3 and is final.
    EXPECT_FALSE(*mark_failed_or_retry(store, 2, "e1"));
    t = task(2);
    EXPECT_EQ(t.status, TaskStatus::Ready);
    EXPECT_EQ(t.retry_count, 1);
    EXPECT_EQ(t.error_msg, "e1");
    EXPECT_FALSE(t.started_at.has_value());
    EXPECT_FALSE(t.finished_at.has_value());
    EXPECT_FALSE(*mark_failed_or_retry(store, 2, "e2"));
    EXPECT_TRUE(*mark_failed_or_retry(store, 2, "e3"));
    EXPECT_EQ(task(2).retry_count, 3);

    // A reset keeps the count, so the next failure is final at once.
    ASSERT_EQ(*reset_task(store, 2), 1);
    t = task(2);
    EXPECT_EQ(t.status, TaskStatus::Ready);
    EXPECT_EQ(t.retry_count, 3);
    EXPECT_FALSE(t.error_msg || t.started_at || t.finished_at);
    EXPECT_TRUE(*mark_failed_or_retry(store, 2, "e4"));
    EXPECT_EQ(task(2).retry_count, 4);
}

TEST_F(TaskTest, FailureOfAMissingTaskIsReportedAndWritesNothing) {
    add("a");
    auto r = mark_failed_or_retry(store, 42, "x");
    ASSERT_FALSE(r.ok());
    // The error names the missing id; the existing row is then checked to be unchanged.
    EXPECT_EQ(r.error(), "任务 42 不存在");
    EXPECT_EQ(task(1).status, TaskStatus::Ready);
}

TEST_F(TaskTest, ResetAndSkipReportChangedRows) {
    add("a");
    // Both calls return the number of changed rows, which is 0 for an id with no row.
    EXPECT_EQ(*reset_task(store, 9), 0);
    EXPECT_EQ(*skip_task(store, 9), 0);
    // Task 1 has max_retry 1, so this failure is final. mark_complete still accepts a Failed task,
    // sets progress to 100 and clears the error.
    ASSERT_TRUE(mark_failed_or_retry(store, 1, "bad").ok());
    ASSERT_TRUE(mark_complete(store, 1).ok());
    Task t = task(1);
    EXPECT_EQ(t.progress_pct, 100);
    EXPECT_FALSE(t.error_msg.has_value());
    // Skipping also works on a completed task, and it leaves the task's progress as it was.
    EXPECT_EQ(*skip_task(store, 1), 1);
    t = task(1);
    EXPECT_EQ(t.status, TaskStatus::Skipped);
    EXPECT_EQ(t.progress_pct, 100);
}

TEST_F(TaskTest, ClearKeepsOnlyInProgress) {
    // One task per status once the calls below run: Ready, InProgress, Complete, Failed, Skipped,
    // with ids 1 to 5.
    for (const char* s : {"r", "i", "c", "f", "k"}) add(s);
    ASSERT_TRUE(mark_in_progress(store, 2).ok());
    ASSERT_TRUE(mark_complete(store, 3).ok());
    ASSERT_TRUE(mark_failed_or_retry(store, 4, "x").ok());
    ASSERT_TRUE(skip_task(store, 5).ok());
    // Every row except the in-progress task 2 is deleted: 4 rows.
    EXPECT_EQ(*clear_tasks(store), 4);
    auto left = list_tasks(store);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].id, 2);
    EXPECT_EQ(*clear_tasks(store), 0);
    // The next id is 6, not 3: ids of deleted rows are not given out again.
    EXPECT_EQ(add("n"), 6);
}

TEST_F(TaskTest, SourceQueuedIsExactTextWhateverTheStatus) {
    add("/v/Clip.mp4");
    ASSERT_TRUE(mark_failed_or_retry(store, 1, "x").ok());
    add("/v/other.mp4");
    ASSERT_TRUE(skip_task(store, 2).ok());
    // Failed and skipped rows still count as queued.
    EXPECT_TRUE(*is_source_queued(store, "/v/Clip.mp4"));
    EXPECT_TRUE(*is_source_queued(store, "/v/other.mp4"));
    // Matching is exact, so a change of letter case makes a different source.
    EXPECT_FALSE(*is_source_queued(store, "/v/clip.mp4"));
    // A quote in the text is matched as plain text, so this finds nothing.
    EXPECT_FALSE(*is_source_queued(store, "/v/Clip.mp4' OR '1'='1"));
}

TEST_F(TaskTest, UnreadableRowsAreLeftOutOfListsButReportedByOne) {
    add("good");
    add("bad-count", 0);
    add("bad-text");
    add("real-pct");
    {
        RawDb raw(db_file());
        // Row 2 gets a text where an integer is read, row 3 an error text that is not valid UTF-8,
        // and row 4 an integer progress instead of 42.5-style reals.
        raw.exec("UPDATE tasks SET retry_count='x' WHERE id=2;"
                 "UPDATE tasks SET error_msg=CAST(x'41ff' AS TEXT) WHERE id=3;"
                 "UPDATE tasks SET progress_pct=12 WHERE id=4;");
    }
    auto all = list_tasks(store);
    ASSERT_TRUE(all.ok());
    // Rows 2 and 3 are left out; row 4 still reads, its integer 12 as 12.0.
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, 1);
    EXPECT_EQ((*all)[1].id, 4);
    EXPECT_EQ((*all)[1].progress_pct, 12.0);

    // Completing row 1 leaves rows 2, 3 and 4 Ready with equal sort_order, so row 2 heads the
    // queue.
    ASSERT_TRUE(mark_complete(store, 1).ok());
    const std::string type_error = "Invalid column type Text at index: 5, name: retry_count";
    // Read twice: the failing head is not stepped past, so the same error comes back instead of
    // the queue moving on.
    for (int i = 0; i < 2; ++i) {
        auto next = next_ready_task(store);
        ASSERT_FALSE(next.ok());
        EXPECT_EQ(next.error(), type_error);
    }
    // get_task reports the read error for a row that list_tasks skipped, while a missing id gives
    // ok and no value.
    auto one = get_task(store, 2);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error(), type_error);
    auto bad = get_task(store, 3);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Conversion error from type Text at index: 7, invalid utf-8 sequence of 1 bytes from index 1");
    auto missing = get_task(store, 77);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    // Passed over, an unreadable row is stepped past; the first one that is
    // not passed over is read, or fails as before.
    auto past_one = next_ready_task(store, {2});
    ASSERT_FALSE(past_one.ok());
    EXPECT_TRUE(past_one.error().starts_with("Conversion error from type Text at index: 7")) << past_one.error();
    // With both 2 and 3 passed over, row 4 is the first one read.
    auto past_both = next_ready_task(store, {2, 3});
    ASSERT_TRUE(past_both.ok()) << past_both.error();
    EXPECT_EQ((*past_both)->id, 4);
}

// The paged reads of the window's list: the ids of every row (also one that
// does not read), their count and the highest, and the rows of an id range,
// read and left out as by list_tasks.
TEST_F(TaskTest, IdsAndRowRangesCoverWhatTheListShows) {
    // An empty store gives zero rows and highest id 0.
    auto span = task_id_span(store);
    ASSERT_TRUE(span.ok()) << span.error();
    EXPECT_EQ(*span, (TaskIdSpan{0, 0}));
    for (const char* s : {"a", "b", "c", "d", "e", "f", "g"}) add(s);
    ASSERT_TRUE(mark_in_progress(store, 5).ok());
    ASSERT_TRUE(mark_in_progress(store, 2).ok());
    {
        RawDb raw(db_file());
        // This leaves ids 1, 2, 4, 5 and 6, with row 4 unreadable. The id lists still hold row 4;
        // the row ranges leave it out.
        raw.exec("DELETE FROM tasks WHERE id IN (3, 7); UPDATE tasks SET source=CAST(x'ff' AS TEXT) WHERE id=4;");
    }
    auto ids = list_task_ids(store);
    ASSERT_TRUE(ids.ok()) << ids.error();
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{1, 2, 4, 5, 6}));
    // Only ids greater than 2.
    auto later = list_task_ids(store, 2);
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(*later, (std::vector<std::int64_t>{4, 5, 6}));
    auto running = list_in_progress_ids(store);
    ASSERT_TRUE(running.ok()) << running.error();
    // Given in ascending id order, not in the order they were started.
    EXPECT_EQ(*running, (std::vector<std::int64_t>{2, 5}));
    span = task_id_span(store);
    ASSERT_TRUE(span.ok()) << span.error();
    // Five rows, highest id 6.
    EXPECT_EQ(*span, (TaskIdSpan{5, 6}));
    EXPECT_EQ(last_task_id(store).value(), 6);

    struct Case {
        std::int64_t first, last;
        std::vector<std::int64_t> ids;
    };
    // Ranges include both ends. Row 3 is deleted and row 4 is unreadable, so 3..3 and 4..4 are
    // empty, and a reversed range gives nothing.
    const Case cases[] = {
        {1, 6, {1, 2, 5, 6}}, {2, 5, {2, 5}}, {4, 4, {}}, {3, 3, {}}, {6, 100, {6}}, {7, 9, {}}, {5, 2, {}},
    };
    for (const Case& c : cases) {
        auto rows = list_tasks_between(store, c.first, c.last);
        ASSERT_TRUE(rows.ok()) << rows.error();
        std::vector<std::int64_t> got;
        for (const Task& t : *rows) got.push_back(t.id);
        EXPECT_EQ(got, c.ids) << c.first << ".." << c.last;
    }
    auto rows = list_tasks_between(store, 5, 5);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].source, "e");
    EXPECT_EQ((*rows)[0].status, "InProgress");
}

// What a reader in stretches hands over, whatever the length of the
// stretches: the rows of list_tasks, field for field.
std::vector<Task> read_in_stretches(const TaskStore& store, std::size_t rows_per_stretch) {
    auto reader = TaskReader::start(store);
    EXPECT_TRUE(reader.ok());
    std::vector<Task> seen;
    // The cap on reads keeps a reader that never reports its end from looping without limit.
    for (int reads = 0; reader.ok() && reads < 100000; ++reads) {
        std::size_t in_this = 0;
        auto more = reader->read([&](const TaskRowView& v) {
            seen.push_back(copy_task(v));
            // Returning false after rows_per_stretch rows ends the stretch; read then tells
            // whether rows remain.
            return ++in_this < rows_per_stretch;
        });
        EXPECT_TRUE(more.ok());
        // A failed read, or no rows left, ends the loop.
        if (!more.ok() || !*more) break;
    }
    return seen;
}

// Equal length, and every field equal pair by pair in order.
bool same_tasks(const std::vector<Task>& a, const std::vector<Task>& b) {
    const auto fields = [](const Task& t) {
        return std::tie(t.id, t.source, t.output, t.preset_id, t.status, t.retry_count, t.max_retry, t.error_msg,
                        t.created_at, t.started_at, t.finished_at, t.source_group, t.sort_order, t.progress_pct);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](const Task& x, const Task& y) { return fields(x) == fields(y); });
}

TEST_F(TaskTest, ReaderInStretchesGivesTheRowsOfTheList) {
    for (int i = 0; i < 12; ++i) add("/媒体/" + std::to_string(i) + ".mp4");
    // An error text of 300 ASCII characters that ends in a multibyte character and is still valid
    // UTF-8.
    ASSERT_TRUE(mark_failed_or_retry(store, 2, std::string(300, 'e') + "\xE4\xB8\xAD").ok());
    {
        // A row unreadable in each way list_tasks leaves out, an error text
        // that goes bad far past what a listing shows, the lowest and the
        // highest ids.
        RawDb raw(db_file());
        // Rows 3 to 5 become unreadable, so list_tasks keeps 12 - 3 = 9 rows. Rows 7 and 8 move to
        // the smallest and largest 64-bit ids, where a reader has to start and end.
        raw.exec("UPDATE tasks SET retry_count='x' WHERE id=3;"
                 "UPDATE tasks SET error_msg=CAST('" + std::string(400, 'a') + "' || x'ff' AS TEXT) WHERE id=4;"
                 "UPDATE tasks SET source=x'00' WHERE id=5;"
                 "UPDATE tasks SET progress_pct=7 WHERE id=6;"
                 "UPDATE tasks SET id=-9223372036854775808 WHERE id=7;"
                 "UPDATE tasks SET id=9223372036854775807 WHERE id=8;");
    }
    auto all = list_tasks(store);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 9u);
    // Stretches of 1, 2, 5 and 1000 rows must all give the same rows; a stretch of 1000 reads
    // everything at once.
    for (std::size_t stretch : {1u, 2u, 5u, 1000u}) EXPECT_TRUE(same_tasks(read_in_stretches(store, stretch), *all)) << stretch;
}

// A table that another tool made, with ids that repeat or are no integers:
// a stretch ends only between two ids, so no row is lost or read twice.
TEST_F(TaskTest, ReaderInStretchesOverIdsThatRepeat) {
    {
        RawDb raw(db_file());
        // Columns without types keep each value as given, so an id may repeat or be a text, a real
        // or NULL.
        raw.exec("DROP TABLE tasks;"
                 "CREATE TABLE tasks (id, source, output, preset_id, status, retry_count, max_retry, error_msg, "
                 "created_at, started_at, finished_at, source_group, sort_order, progress_pct);");
        std::string values;
        // 14 rows. The three with ids 't', 2.5 and NULL are left out by list_tasks, which gives
        // 11. Each source is made distinct from the growing length of values.
        for (const char* id : {"1", "1", "1", "2", "'t'", "2.5", "3", "3", "NULL", "4", "4", "4", "4", "5"}) {
            values += std::string(values.empty() ? "" : ", ") + "(" + id + ", 's" + std::to_string(values.size()) +
                      "', 'o', 'p', 'Ready', 0, 1, NULL, 'now', NULL, NULL, 'g', 0, 0)";
        }
        raw.exec("INSERT INTO tasks VALUES " + values);
    }
    auto all = list_tasks(store);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 11u);
    // Stretches of 2 and 3 would end inside the runs of equal ids, yet every row must still come
    // exactly once.
    for (std::size_t stretch : {1u, 2u, 3u, 100u}) EXPECT_TRUE(same_tasks(read_in_stretches(store, stretch), *all)) << stretch;
}

// Between two stretches the reader holds no lock: another connection writes
// at once, and the next stretch sees what it wrote.
TEST_F(TaskTest, ReaderLeavesTheStoreFreeBetweenStretches) {
    for (int i = 0; i < 4; ++i) add("/m/" + std::to_string(i));
    auto reader = TaskReader::start(store);
    ASSERT_TRUE(reader.ok());
    // Ends the first stretch after one row; more is true because rows remain.
    auto more = reader->read([](const TaskRowView&) { return false; });
    ASSERT_TRUE(more.ok() && *more);
    {
        RawDb raw(db_file());
        // With busy_timeout 0, the write fails at once if the reader still held a lock.
        raw.exec("PRAGMA busy_timeout=0; UPDATE tasks SET progress_pct=50 WHERE id=3; DELETE FROM tasks WHERE id=2;");
    }
    std::vector<std::pair<std::int64_t, double>> rest;
    more = reader->read([&](const TaskRowView& v) {
        rest.emplace_back(v.id, v.progress_pct);
        return true;
    });
    ASSERT_TRUE(more.ok());
    EXPECT_FALSE(*more);
    // Row 2 is gone and row 3 shows the new progress, so the second stretch read the state after
    // the write.
    EXPECT_EQ(rest, (std::vector<std::pair<std::int64_t, double>>{{3, 50.0}, {4, 0.0}}));
}

}  // namespace
}  // namespace korvel
