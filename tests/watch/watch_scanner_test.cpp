/*
 * Tests the watch-folder scanner against a real task store: which names count as media, that a
 * file is queued only once two scans see the same size, how output names follow the preset's
 * container, which folders and stored rows are skipped, and that checking whether a source is
 * queued and inserting its task cannot be split by another connection. Every WatchScan test gets
 * its own home folder, presets and store, watches folders through the fixture and calls scan(),
 * which expects success and returns the number queued.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "presets/preset.h"
#include "presets/preset_folder.h"
#include "store/database_file.h"
#include "store/store_fixture.h"
#include "store/task.h"
#include "store/task_lock.h"
#include "store/task_store.h"
#include "store/watch_folder.h"
#include "support/test_support.h"
#include "watch/media_extension.h"
#include "watch/pending_sizes.h"
#include "watch/watch_scanner.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Only the text after the last dot counts, compared lower-cased, so "my.clip.mkv" and "x.Mov"
// count; a bare ".mp4" and "mp4" do not, a trailing space spoils the match, and "a.m4a" is not
// media.
TEST(MediaExtension, ByLowerCasedLastExtension) {
    struct Case {
        std::string name;
        bool media;
    };
    const Case cases[] = {
        {"a.mp4", true},       {"CLIP.MP4", true},   {"x.Mov", true},      {"b.m2ts", true},
        {"c.webm", true},      {"d.ts", true},       {"e.MPEG", true},     {"my.clip.mkv", true},
        {".mp4", false},       {"clip.mp4.part", false}, {"notes.txt", false}, {"mp4", false},
        {"a.", false},         {"..", false},        {"a.mp 4", false},    {"a.mp4 ", false},
        {"a.m4a", false},      {"..mp4", true},      {"a.\xff", false},
        {"c.M\u212AV", true},  // the Kelvin sign lower-cases to an ASCII k
    };
    for (const Case& c : cases) EXPECT_EQ(has_media_extension(c.name), c.media) << c.name;
    // For a name whose extension is the byte 0xFF there is no extension at all, not an unmatched
    // one.
    EXPECT_FALSE(file_name_extension("a.\xff").has_value());
    EXPECT_EQ(file_name_extension("a.b.MP4"), "MP4");
}

// A data directory and a presets folder of their own for each test.
class WatchScan : public ::testing::Test {
protected:
    // tmp_ is declared first, so it exists when home_ and presets_ are built from it; home_ is set
    // before open_store runs, and the tests find the database at tmp_/home/korvel.db. The three
    // presets have a container, none, and an empty one.
    WatchScan() : home_("KORVEL_HOME", (tmp_ / "home").string()) {
        fs::create_directories(presets_);
        write_preset("tiny", std::string("mkv"));
        write_preset("bare", std::nullopt);
        write_preset("blank", std::string());
        Result<TaskStore> opened = open_store();
        // A constructor cannot stop the test with ASSERT, so the error is thrown and GoogleTest
        // reports it as a failure.
        if (!opened) throw std::runtime_error(opened.error());
        store_.emplace(std::move(opened).value());
    }

    void write_preset(const std::string& name, std::optional<std::string> container) {
        Preset p;
        p.name = name;
        p.container = std::move(container);
        write_file(presets_ / (name + ".json"), *preset_to_json(p));
    }

    fs::path folder(const std::string& name) {
        const fs::path dir = tmp_ / name;
        fs::create_directories(dir);
        return dir;
    }

    // Returns the folder's id, the number shown as "[watch #id]" in printed lines.
    std::int64_t watch(const fs::path& dir, const std::string& preset) {
        return *add_watch_folder(*store_, dir.string(), preset, 10);
    }

    // A failed scan is recorded and counts as 0 queued, so the test goes on to its later checks.
    std::uint64_t scan() {
        Result<std::uint64_t> n = scan_watch_folders(*store_, presets_);
        EXPECT_TRUE(n.ok()) << n.error();
        return n.ok() ? *n : 0;
    }

    std::vector<Task> tasks() { return *list_tasks(*store_); }

    TempDir tmp_;
    ScopedEnv home_;
    fs::path presets_ = tmp_ / "presets";
    std::optional<TaskStore> store_;
};

// Of all the entries only CLIP.MP4 and linked.mov are expected: a link to a file counts, while a
// folder named x.mp4, a link to a folder, a dangling link, the .part and .txt names, ".mp4" and a
// file in a subfolder do not.
TEST_F(WatchScan, QueuesOnlyMediaFilesDirectlyInTheFolder) {
    const fs::path dir = folder("in");
    for (const char* name : {"CLIP.MP4", "clip.mp4.part", "notes.txt", ".mp4"}) write_file(dir / name, "data");
    fs::create_directories(dir / "x.mp4");
    fs::create_directories(dir / "sub");
    write_file(dir / "sub" / "deep.mp4", "data");
    write_file(tmp_ / "elsewhere.bin", "data");
    fs::create_symlink(tmp_ / "elsewhere.bin", dir / "linked.mov");
    fs::create_directory_symlink(dir / "sub", dir / "dirlink.mkv");
    fs::create_symlink(tmp_ / "gone.bin", dir / "dangling.mkv");
    watch(dir, "tiny");

    // The first scan only records sizes; the second queues the two files whose sizes agree.
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 2u);
    std::set<std::string> sources;
    for (const Task& t : tasks()) sources.insert(t.source);
    EXPECT_EQ(sources, (std::set<std::string>{(dir / "CLIP.MP4").string(), (dir / "linked.mov").string()}));
    EXPECT_EQ(scan(), 0u);
}

// Sizes 2 then 4 bytes disagree, so two scans queue and print nothing; the third sees 4 again and
// queues. The output is folder/Output/stem_preset.container, e.g. a.mp4 with tiny (container mkv)
// gives Output/a_tiny.mkv, and the scan creates Output.
TEST_F(WatchScan, GrowingFileWaitsForTwoScansThatAgreeThenIsQueuedOnce) {
    const fs::path dir = folder("in");
    const std::int64_t id = watch(dir, "tiny");
    write_file(dir / "a.mp4", "12");

    testing::internal::CaptureStdout();
    EXPECT_EQ(scan(), 0u);
    write_file(dir / "a.mp4", "1234");
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(tasks().empty());

    testing::internal::CaptureStdout();
    EXPECT_EQ(scan(), 1u);
    const std::vector<Task> queued = tasks();
    ASSERT_EQ(queued.size(), 1u);
    const Task& t = queued[0];
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[watch #" + std::to_string(id) + "] 入队 #" + std::to_string(t.id) + ": " + (dir / "a.mp4").string() +
                  "\n");
    EXPECT_EQ(t.source, (dir / "a.mp4").string());
    EXPECT_EQ(t.output, (dir / "Output" / "a_tiny.mkv").string());
    EXPECT_EQ(t.preset_id, "tiny");
    EXPECT_EQ(t.status, "Ready");
    EXPECT_EQ(t.max_retry, 1);
    EXPECT_EQ(t.sort_order, 0);
    EXPECT_EQ(t.source_group.rfind("grp-", 0), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "Output"));

    // Queued stays queued, whatever becomes of the task.
    EXPECT_EQ(scan(), 0u);
    ASSERT_TRUE(mark_complete(*store_, t.id).ok());
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(tasks().size(), 1u);

    // Once its task is gone the file is new again.
    ASSERT_TRUE(clear_tasks(*store_).ok());
    // The file's pending size ended with its own insert, so after clearing it needs two agreeing
    // scans again.
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 1u);
}

TEST_F(WatchScan, FileQueuedByAnotherPathIsNotQueuedAgain) {
    const fs::path dir = folder("in");
    watch(dir, "tiny");
    write_file(dir / "a.mp4", "data");
    // The task's source is exactly the watched file's path, though its output and group differ,
    // and that is enough to keep the scans from queuing it.
    ASSERT_TRUE(insert_task(*store_, (dir / "a.mp4").string(), "/out.mp4", "tiny", "grp-0-0", 0, 1).ok());
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(tasks().size(), 1u);
}

TEST_F(WatchScan, OutputNameFollowsThePresetContainer) {
    struct Case {
        std::string preset;
        std::string output_name;
    };
    // bare has no container and gets mp4; blank has an empty one, kept as is, so the name ends in
    // a dot.
    const Case cases[] = {{"tiny", "a_tiny.mkv"}, {"bare", "a_bare.mp4"}, {"blank", "a_blank."}};
    for (const Case& c : cases) {
        const fs::path dir = folder("in-" + c.preset);
        write_file(dir / "a.mov", "data");
        watch(dir, c.preset);
    }
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 3u);
    const std::vector<Task> queued = tasks();
    ASSERT_EQ(queued.size(), 3u);
    // The check by index needs tasks() in the order the folders were watched.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i].output, (tmp_ / ("in-" + cases[i].preset) / "Output" / cases[i].output_name).string());
    }
}

// Of the three rows only the bare one queues; the missing folder is not created, and every row
// gets last_scanned_at, whether skipped or not.
TEST_F(WatchScan, MissingFolderAndUnknownPresetAreSkippedButTouched) {
    const fs::path dir = folder("in");
    write_file(dir / "a.mp4", "data");
    watch(tmp_ / "missing", "tiny");
    watch(dir, "nope");
    watch(dir, "bare");
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 1u);
    const std::vector<Task> queued = tasks();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].preset_id, "bare");
    EXPECT_FALSE(fs::exists(tmp_ / "missing"));
    const std::vector<WatchFolder> folders = *list_watch_folders(*store_);
    ASSERT_EQ(folders.size(), 3u);
    for (const WatchFolder& f : folders) EXPECT_TRUE(f.last_scanned_at.has_value()) << f.id;
}

TEST_F(WatchScan, StoredPathsHoldingNulAreSkippedButTouched) {
    // Another program wrote these rows. Cut short at the NUL, the first would
    // be the folder "in" and the second would write into "in/a.mp4".
    const fs::path dir = folder("in");
    write_file(dir / "a.mp4", "data");
    // Builds an SQL expression that casts hex bytes to TEXT, a way to store a NUL inside text;
    // e.g. the bytes "a\0" become CAST(X'6100' AS TEXT).
    auto text = [](const std::string& bytes) {
        std::string hex;
        for (unsigned char c : bytes) hex += fmt::format("{:02X}", c);
        return "CAST(X'" + hex + "' AS TEXT)";
    };
    test::RawDb db(tmp_ / "home" / "korvel.db");
    db.exec("INSERT INTO watch_folders (path, preset_id) VALUES (" + text(dir.string() + std::string("\0zz", 3)) +
            ", 'tiny')");
    db.exec("INSERT INTO watch_folders (path, preset_id, output_subdir) VALUES (" + text(dir.string()) + ", 'tiny', " +
            text(std::string("a.mp4\0", 6)) + ")");
    // Both rows load despite their NUL, so it is the scan that has to skip them.
    ASSERT_EQ(list_watch_folders(*store_)->size(), 2u);
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 0u);
    EXPECT_TRUE(tasks().empty());
    const std::vector<WatchFolder> folders = *list_watch_folders(*store_);
    for (const WatchFolder& f : folders) EXPECT_TRUE(f.last_scanned_at.has_value()) << f.id;
}

TEST_F(WatchScan, SameFolderTwiceIsQueuedOnceByTheHigherFolderAtFirstSight) {
    const fs::path dir = folder("in");
    watch(dir, "tiny");
    const std::int64_t second = watch(dir, "bare");
    write_file(dir / "a.mp4", "data");
    testing::internal::CaptureStdout();
    // One scan meets the file once per watch row; the later-added row (bare) queues it at once and
    // the earlier one does not queue it again.
    EXPECT_EQ(scan(), 1u);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind at position 0 tests only that the output starts with the later folder's prefix.
    EXPECT_EQ(out.rfind("[watch #" + std::to_string(second) + "] 入队 #", 0), 0u) << out;
    const std::vector<Task> queued = tasks();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].preset_id, "bare");
    EXPECT_EQ(queued[0].output, (dir / "Output" / "a_bare.mp4").string());
    EXPECT_EQ(scan(), 0u);
}

// A chain: the outputs of one watch folder are the inputs of another. An
// output that a run is still writing keeps its size while the run pauses,
// and is queued only once the run has ended and two scans agree on its size;
// the look at its lock makes no lock file for any file seen.
TEST_F(WatchScan, OutputThatARunIsWritingIsQueuedOnlyOnceTheRunHasEnded) {
    const fs::path in = folder("in");
    const fs::path out = folder("in/Output");
    watch(in, "tiny");
    watch(out, "bare");
    const fs::path writing = out / "a_tiny.mkv";
    write_file(writing, "half");
    write_file(out / "done.mkv", "data");
    const fs::path database = database_file(*store_);
    // The run's lock on writing, held until run->reset().
    auto run = lock_output(database, writing, UnlockableOutput::Fail);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_TRUE(run->has_value());
    const fs::path locks = database.parent_path() / "locks";
    // Counts files in the locks folder beside the database, to show that a scan's look at a file's
    // lock makes none.
    const auto lock_files = [&] { return std::distance(fs::directory_iterator(locks), fs::directory_iterator()); };
    const auto held_files = lock_files();

    EXPECT_EQ(scan(), 0u);
    // a_tiny.mkv keeps its size over these scans, yet stays unqueued while its lock is held.
    EXPECT_EQ(scan(), 1u);  // done.mkv only
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scan(), 0u);
    EXPECT_FALSE(*is_source_queued(*store_, writing.string()));
    EXPECT_EQ(lock_files(), held_files);

    // The size changes as the lock is released, so the first scan afterwards records the new size
    // and the second queues it.
    write_file(writing, "half and the rest");  // the run's last write
    run->reset();                               // and its end
    ASSERT_EQ(lock_files(), 0);
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 1u);
    EXPECT_TRUE(*is_source_queued(*store_, writing.string()));
    EXPECT_EQ(lock_files(), 0);
}

// Another watcher's insert of the same file, made through a connection of
// its own at the moment the scan's store starts the statement named.
class RivalInsert {
public:
    // Opens a second connection to the same database and traces the scanner's: on_statement runs
    // as each statement starts, and at the first whose SQL begins with statement_ the rival
    // inserts a task for source_, once, keeping its result code.
    RivalInsert(sqlite3* scanner, const fs::path& db_file, std::string source, std::string statement)
        : scanner_(scanner), source_(std::move(source)), statement_(std::move(statement)) {
        sqlite3_open(db_file.c_str(), &rival_);
        sqlite3_busy_timeout(rival_, 0);  // a lock held means this watcher lost
        sqlite3_trace_v2(scanner_, SQLITE_TRACE_STMT, &RivalInsert::on_statement, this);
    }
    // The trace is removed before the rival closes, so no callback can reach a closed connection.
    ~RivalInsert() {
        sqlite3_trace_v2(scanner_, 0, nullptr, nullptr);
        sqlite3_close(rival_);
    }
    std::optional<int> result;  // the rival insert's result code, once made

private:
    static int on_statement(unsigned, void* self_ptr, void*, void* sql) {
        auto* self = static_cast<RivalInsert*>(self_ptr);
        // result being set makes the insert happen at most once; with a busy timeout of 0,
        // SQLITE_BUSY comes back at once when the scanner holds the write lock.
        if (!self->result && std::string_view(static_cast<const char*>(sql)).starts_with(self->statement_)) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(self->rival_,
                               "INSERT INTO tasks (source, output, preset_id, created_at, source_group) "
                               "VALUES (?1, 'rival.mkv', 'tiny', 'now', 'rival')",
                               -1, &stmt, nullptr);
            sqlite3_bind_text(stmt, 1, self->source_.c_str(), -1, SQLITE_TRANSIENT);
            self->result = sqlite3_step(stmt);
            sqlite3_finalize(stmt);
        }
        return 0;
    }
    sqlite3* scanner_;
    sqlite3* rival_ = nullptr;
    std::string source_;
    std::string statement_;
};

// In each case exactly one task must remain for the file: a rival that gets in at the scan's BEGIN
// IMMEDIATE wins, and one at the scan's INSERT is refused.
TEST_F(WatchScan, TheQueuedTestAndTheInsertAreOneStep) {
    struct Case {
        const char* rival_at;  // the scan's statement at whose start the rival inserts
        int rival_result;
        const char* winner;  // source group of the one task left
    };
    const Case cases[] = {
        // Between the first test and the insert: the test is made again.
        {"BEGIN IMMEDIATE", SQLITE_DONE, "rival"},
        // Between the second test and the insert: the rival waits for the lock.
        {"INSERT INTO tasks", SQLITE_BUSY, "grp-"},
    };
    for (const Case& c : cases) {
        // Tables are emptied between cases, so each case counts only its own task.
        test::RawDb(tmp_ / "home" / "korvel.db").exec("DELETE FROM tasks; DELETE FROM watch_folders");
        const fs::path dir = folder(std::string("in-") + c.rival_at);
        write_file(dir / "a.mp4", "data");
        watch(dir, "tiny");
        // The rival is set up after this first scan, so only the queuing scan meets it.
        EXPECT_EQ(scan(), 0u);
        std::optional<RivalInsert> rival;
        rival.emplace(store_->handle(), tmp_ / "home" / "korvel.db", (dir / "a.mp4").string(), c.rival_at);
        testing::internal::CaptureStdout();
        const std::uint64_t queued = scan();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rival->result, c.rival_result) << c.rival_at;
        rival.reset();
        const std::vector<Task> all = tasks();
        ASSERT_EQ(all.size(), 1u) << c.rival_at;
        EXPECT_TRUE(all[0].source_group.starts_with(c.winner)) << c.rival_at;
        // queued is 1 only when the scan's own task survived, and the scan prints a line exactly
        // then.
        EXPECT_EQ(queued, all[0].source_group == "rival" ? 0u : 1u) << c.rival_at;
        EXPECT_EQ(printed.empty(), queued == 0) << printed;
        // Only the scan's own insert ends the file's pending entry; one that
        // the rival queued keeps it, as a file queued by another path does.
        EXPECT_EQ(pending_sizes().find((dir / "a.mp4").string()).has_value(), queued == 0) << c.rival_at;
    }
}

// Two threads, each with its own connection, scan 300 files three times. The query gives distinct
// sources and rows as "300/300": no file got two tasks and none was left out.
TEST_F(WatchScan, TwoWatchersAtOnceQueueEachFileOnce) {
    const fs::path dir = folder("in");
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) write_file(dir / fmt::format("clip{:03}.mp4", i), "data");
    watch(dir, "tiny");
    testing::internal::CaptureStdout();
    auto watcher = [&] {
        Result<TaskStore> own = open_store();
        // ASSERT here returns from the lambda only, ending that watcher's rounds.
        ASSERT_TRUE(own.ok()) << own.error();
        for (int round = 0; round < 3; ++round) {
            Result<std::uint64_t> n = scan_watch_folders(*own, presets_);
            ASSERT_TRUE(n.ok()) << n.error();
        }
    };
    std::thread a(watcher), b(watcher);
    a.join();
    b.join();
    // The captured lines are dropped; only the database is checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::RawDb(tmp_ / "home" / "korvel.db").value("SELECT COUNT(DISTINCT source) || '/' || COUNT(*) FROM tasks"),
              fmt::format("{0}/{0}", kFiles));
}

TEST_F(WatchScan, ErrorsEndTheScan) {
    const fs::path dir = folder("in");
    watch(dir, "tiny");
    write_file(dir / "a.mp4", "data");

    // A bad preset file fails the whole scan with the folder's own error.
    write_file(presets_ / "broken.json", "{");
    // Loading the folder directly gives the error text that each scan must return unchanged.
    const Result<PresetMap> load = load_presets_dir(presets_);
    ASSERT_FALSE(load.ok());
    for (int i = 0; i < 2; ++i) {
        const Result<std::uint64_t> n = scan_watch_folders(*store_, presets_);
        ASSERT_FALSE(n.ok());
        EXPECT_EQ(n.error(), load.error());
    }
    EXPECT_TRUE(tasks().empty());
    // A failed preset load ends the scan before any folder is marked scanned.
    EXPECT_FALSE(list_watch_folders(*store_)->at(0).last_scanned_at.has_value());
    fs::remove(presets_ / "broken.json");

    // A watched path that is a file cannot be listed: the system's error.
    write_file(tmp_ / "plain", "x");
    watch(tmp_ / "plain", "tiny");
    const Result<std::uint64_t> n = scan_watch_folders(*store_, presets_);
    ASSERT_FALSE(n.ok());
    // On Linux, error 20 is ENOTDIR, what listing a plain file as a folder gives.
    EXPECT_NE(n.error().find("(os error 20)"), std::string::npos) << n.error();
}

// A thread runs the loop on its own connection while the test checks every 100 ms, up to 3000
// times, until the file is queued, then sets stop and joins. The output is one queued line for
// task #1 and a line for the round with the count 1.
TEST_F(WatchScan, LoopQueuesAndCountsUntilStopped) {
    std::atomic<bool> stop{true};
    watch_loop(*store_, presets_, stop);  // returns at once without scanning

    const fs::path dir = folder("in");
    const std::int64_t id = watch(dir, "tiny");
    write_file(dir / "a.mp4", "data");
    EXPECT_FALSE(list_watch_folders(*store_)->at(0).last_scanned_at.has_value());

    stop = false;
    Result<TaskStore> own = open_store();
    ASSERT_TRUE(own.ok());
    testing::internal::CaptureStdout();
    std::thread loop([&] { watch_loop(*own, presets_, stop); });
    bool queued = false;
    for (int i = 0; i < 3000 && !queued; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queued = *is_source_queued(*store_, (dir / "a.mp4").string());
    }
    // stop is atomic because the loop thread reads it while this one writes it.
    stop = true;
    loop.join();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(queued);
    EXPECT_EQ(out, "[watch #" + std::to_string(id) + "] 入队 #1: " + (dir / "a.mp4").string() +
                       "\n[watch] 本轮新入队 1 个文件\n");
}

}  // namespace
}  // namespace korvel
