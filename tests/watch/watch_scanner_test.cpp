#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "presets/preset.h"
#include "presets/preset_folder.h"
#include "store/task.h"
#include "store/task_store.h"
#include "store/watch_folder.h"
#include "support/test_support.h"
#include "watch/media_extension.h"
#include "watch/watch_scanner.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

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
    EXPECT_FALSE(file_name_extension("a.\xff").has_value());
    EXPECT_EQ(file_name_extension("a.b.MP4"), "MP4");
}

// A data directory and a presets folder of their own for each test.
class WatchScan : public ::testing::Test {
protected:
    WatchScan() : home_("KORVEL_HOME", (tmp_ / "home").string()) {
        fs::create_directories(presets_);
        write_preset("tiny", std::string("mkv"));
        write_preset("bare", std::nullopt);
        write_preset("blank", std::string());
        Result<TaskStore> opened = open_store();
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

    std::int64_t watch(const fs::path& dir, const std::string& preset) {
        return *add_watch_folder(*store_, dir.string(), preset, 10);
    }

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

    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 2u);
    std::set<std::string> sources;
    for (const Task& t : tasks()) sources.insert(t.source);
    EXPECT_EQ(sources, (std::set<std::string>{(dir / "CLIP.MP4").string(), (dir / "linked.mov").string()}));
    EXPECT_EQ(scan(), 0u);
}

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
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(scan(), 1u);
}

TEST_F(WatchScan, FileQueuedByAnotherPathIsNotQueuedAgain) {
    const fs::path dir = folder("in");
    watch(dir, "tiny");
    write_file(dir / "a.mp4", "data");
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
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i].output, (tmp_ / ("in-" + cases[i].preset) / "Output" / cases[i].output_name).string());
    }
}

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

TEST_F(WatchScan, SameFolderTwiceIsQueuedOnceByTheHigherFolderAtFirstSight) {
    const fs::path dir = folder("in");
    watch(dir, "tiny");
    const std::int64_t second = watch(dir, "bare");
    write_file(dir / "a.mp4", "data");
    testing::internal::CaptureStdout();
    EXPECT_EQ(scan(), 1u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[watch #" + std::to_string(second) + "] 入队 #", 0), 0u) << out;
    const std::vector<Task> queued = tasks();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].preset_id, "bare");
    EXPECT_EQ(queued[0].output, (dir / "Output" / "a_bare.mp4").string());
    EXPECT_EQ(scan(), 0u);
}

TEST_F(WatchScan, ErrorsEndTheScan) {
    const fs::path dir = folder("in");
    watch(dir, "tiny");
    write_file(dir / "a.mp4", "data");

    // A bad preset file fails the whole scan with the folder's own error.
    write_file(presets_ / "broken.json", "{");
    const Result<PresetMap> load = load_presets_dir(presets_);
    ASSERT_FALSE(load.ok());
    for (int i = 0; i < 2; ++i) {
        const Result<std::uint64_t> n = scan_watch_folders(*store_, presets_);
        ASSERT_FALSE(n.ok());
        EXPECT_EQ(n.error(), load.error());
    }
    EXPECT_TRUE(tasks().empty());
    EXPECT_FALSE(list_watch_folders(*store_)->at(0).last_scanned_at.has_value());
    fs::remove(presets_ / "broken.json");

    // A watched path that is a file cannot be listed: the system's error.
    write_file(tmp_ / "plain", "x");
    watch(tmp_ / "plain", "tiny");
    const Result<std::uint64_t> n = scan_watch_folders(*store_, presets_);
    ASSERT_FALSE(n.ok());
    EXPECT_NE(n.error().find("(os error 20)"), std::string::npos) << n.error();
}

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
    stop = true;
    loop.join();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(queued);
    EXPECT_EQ(out, "[watch #" + std::to_string(id) + "] 入队 #1: " + (dir / "a.mp4").string() +
                       "\n[watch] 本轮新入队 1 个文件\n");
}

}  // namespace
}  // namespace korvel
