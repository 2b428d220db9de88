/*
 * Tests the window's page actions: queueing a picked file, adding a picked watch folder, filtering
 * presets by search text and choosing the HEVC tag. The PageActions fixture points KORVEL_HOME at
 * a temporary directory, moves into a fresh working directory and opens the store there, so each
 * test starts with empty tables. ScriptedDialogs stands in for the file and folder pickers and
 * hands out queued answers in order. Each test calls an action and then reads back both the status
 * text and the stored rows.
 */
#include "bin/korvel-gui/page_actions.h"

#include <deque>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/paths.h"
#include "presets/builtin_presets.h"
#include "queue/source_group.h"
#include "store/task.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedCwd;
using test::ScopedEnv;
using test::TempDir;

// Answers the pickers from a list; an empty answer is a cancel.
class ScriptedDialogs final : public FileDialogs {
public:
    // Each pick pops the front answer; a queued nullopt is a cancel.
    std::deque<std::optional<fs::path>> files, folders;
    std::optional<fs::path> pick_file() override { return next(files); }
    std::optional<fs::path> pick_folder() override { return next(folders); }

private:
    // Running out of answers gives nullopt, so an unscripted pick behaves as a cancel.
    static std::optional<fs::path> next(std::deque<std::optional<fs::path>>& answers) {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Members are built in declaration order, so the temporary home and working directory exist before
// SetUp opens the store. They are destroyed in reverse order, so store_ goes before the working
// directory is restored and the temporary directory is removed.
class PageActions : public ::testing::Test {
protected:
    // Creates the directory before in_cwd_ changes into it, because it runs inside a member
    // initializer.
    static fs::path made(const fs::path& dir) {
        fs::create_directories(dir);
        return dir;
    }
    void SetUp() override {
        auto opened = open_store();
        ASSERT_TRUE(opened.ok()) << opened.error();
        store_.emplace(std::move(opened).value());
    }
    // On a failed read it records the failure and returns an empty list, so the caller's size
    // assertions fail instead of indexing into nothing.
    std::vector<Task> tasks() {
        auto list = list_tasks(*store_);
        EXPECT_TRUE(list.ok());
        return list ? list.value() : std::vector<Task>{};
    }
    std::vector<WatchFolder> folders() {
        auto list = list_watch_folders(*store_);
        EXPECT_TRUE(list.ok());
        return list ? list.value() : std::vector<WatchFolder>{};
    }
    // Dropping a table makes the next insert into it fail, which drives the error-status paths.
    void drop_table(const char* table) {
        const std::string sql = fmt::format("DROP TABLE {}", table);
        ASSERT_EQ(sqlite3_exec(store_->handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The window's working directory, as the store will see it.
    fs::path cwd() const { return *current_dir(); }

    TempDir dir_;
    ScopedEnv home_{"KORVEL_HOME", (dir_ / "home").string()};
    ScopedCwd in_cwd_{made(dir_ / "cwd")};
    std::optional<TaskStore> store_;
    ScriptedDialogs dialogs_;
    // Starts as the idle text, so a test can tell whether an action touched it.
    std::string status_ = "就绪";
};

// The output name is the stem plus "_douyin-hd.mp4", placed in the working directory. For example,
// "archive.tar.gz" gives the stem "archive.tar". Backslash and drive-letter paths are split on
// every host, so "C:clip.MOV" yields "clip".
TEST_F(PageActions, EnqueueStoresSourceAbsoluteOutputAndStatus) {
    struct Case {
        const char* picked;
        const char* output_name;
        const char* status;
    };
    const Case cases[] = {
        {"/videos/holiday.mov", "holiday_douyin-hd.mp4", "已入队: holiday.mov"},
        {"D:\\videos\\holiday.mov", "holiday_douyin-hd.mp4", "已入队: holiday.mov"},
        {"/media/archive.tar.gz", "archive.tar_douyin-hd.mp4", "已入队: archive.tar.gz"},
        {"/media/.hidden", ".hidden_douyin-hd.mp4", "已入队: .hidden"},
        {"/media/clip", "clip_douyin-hd.mp4", "已入队: clip"},
        {"/media/clip.", "clip_douyin-hd.mp4", "已入队: clip."},
        {"C:clip.MOV", "clip_douyin-hd.mp4", "已入队: clip.MOV"},
        {"\\\\server\\share\\in\\假期 1.mkv", "假期 1_douyin-hd.mp4", "已入队: 假期 1.mkv"},
        // Names are data, never formats.
        {"/media/100% {0} %s%n.mov", "100% {0} %s%n_douyin-hd.mp4", "已入队: 100% {0} %s%n.mov"},
    };
    // All answers are queued first, and each call then takes exactly one.
    for (const Case& c : cases) dialogs_.files.push_back(fs::path(c.picked));
    for (const Case& c : cases) {
        enqueue_picked_file(*store_, status_, dialogs_);
        EXPECT_EQ(status_, c.status) << c.picked;
    }
    // Rows are compared by index, which assumes list_tasks returns them in insertion order.
    const std::vector<Task> added = tasks();
    ASSERT_EQ(added.size(), std::size(cases));
    for (std::size_t i = 0; i < added.size(); ++i) {
        const Task& t = added[i];
        SCOPED_TRACE(cases[i].picked);
        EXPECT_EQ(t.source, cases[i].picked);
        EXPECT_EQ(t.output, (cwd() / cases[i].output_name).string());
        EXPECT_TRUE(fs::path(t.output).is_absolute());
        EXPECT_EQ(t.preset_id, "douyin-hd");
        EXPECT_EQ(t.status, TaskStatus::Ready);
        EXPECT_EQ(t.sort_order, 0);
        EXPECT_EQ(t.max_retry, 1);
        EXPECT_EQ(t.retry_count, 0);
        EXPECT_EQ(t.progress_pct, 0);
    }
}

// A trailing separator is ignored ("dir/sub/" gives "sub"), and only the last dot starts an
// extension (".a.b" gives ".a"). Names with nothing usable, such as "", "/" or "dir/..", give an
// empty stem.
TEST_F(PageActions, StemOfNamesWithoutARegularExtension) {
    struct Case {
        const char* source;
        const char* stem;
    };
    const Case cases[] = {
        {"", ""},          {"/", ""},        {"C:\\", ""},        {"dir/..", ""},
        {"dir/sub/", "sub"}, {"a.b.", "a.b"}, {".a.b", ".a"},     {"x/./", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(picked_file_stem(c.source), c.stem) << c.source;
    // Without a directory, the output name comes back bare.
    EXPECT_EQ(window_output_path("/m/clip.mov", std::nullopt), "clip_douyin-hd.mp4");
}

// Group names have the form "grp-<pid>-<n>". Each pick takes the next n, even for a file that is
// already queued.
TEST_F(PageActions, PicksTakeConsecutiveGroupsAndTheSameFileTwiceGivesTwoTasks) {
    dialogs_.files = {fs::path("/m/a.mov"), fs::path("/m/a.mov")};
    enqueue_picked_file(*store_, status_, dialogs_);
    enqueue_picked_file(*store_, status_, dialogs_);
    const std::vector<Task> added = tasks();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].output, added[1].output);
    const std::string prefix = fmt::format("grp-{}-", process_id());
    ASSERT_TRUE(added[0].source_group.starts_with(prefix)) << added[0].source_group;
    ASSERT_TRUE(added[1].source_group.starts_with(prefix)) << added[1].source_group;
    // The suffix after the prefix is parsed as a number, so for example "grp-42-7" followed by
    // "grp-42-8" passes.
    const auto n0 = std::stoull(added[0].source_group.substr(prefix.size()));
    const auto n1 = std::stoull(added[1].source_group.substr(prefix.size()));
    EXPECT_EQ(n1, n0 + 1);
}

// A cancel must leave the status, both tables and the group counter exactly as they were.
TEST_F(PageActions, CancelledPicksChangeNothing) {
    const auto counter = group_counter.load();
    dialogs_.files = {std::nullopt};
    dialogs_.folders = {std::nullopt};
    enqueue_picked_file(*store_, status_, dialogs_);
    add_picked_watch_folder(*store_, status_, dialogs_);
    EXPECT_EQ(status_, "就绪");
    EXPECT_TRUE(tasks().empty());
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(group_counter.load(), counter);
}

// The status is the action's prefix followed by the SQLite message. The group counter still
// advances by one, because the group is taken before the insert fails.
TEST_F(PageActions, FailedInsertsReportTheStoreError) {
    drop_table("tasks");
    drop_table("watch_folders");
    const auto counter = group_counter.load();
    dialogs_.files = {fs::path("/m/a.mov")};
    enqueue_picked_file(*store_, status_, dialogs_);
    EXPECT_EQ(status_, "入队失败: no such table: tasks");
    EXPECT_EQ(group_counter.load(), counter + 1);  // a group taken stays used
    dialogs_.folders = {fs::path("/m")};
    add_picked_watch_folder(*store_, status_, dialogs_);
    EXPECT_EQ(status_, "添加失败: no such table: watch_folders");
}

// Adding the same folder twice stores two rows with distinct ids. Each row gets the fixed
// defaults: douyin-hd, the "Output" subdirectory and a 10-second poll. The row label reads "#<id>
// <path> → <preset>".
TEST_F(PageActions, AddingWatchFoldersStoresTheirRowsAndTellsThePath) {
    const fs::path folder = dir_ / "in 视频";
    dialogs_.folders = {folder, folder};
    add_picked_watch_folder(*store_, status_, dialogs_);
    EXPECT_EQ(status_, "已监听: " + folder.string());
    add_picked_watch_folder(*store_, status_, dialogs_);
    const std::vector<WatchFolder> added = folders();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0].id, added[1].id);
    for (const WatchFolder& f : added) {
        EXPECT_EQ(f.path, folder.string());
        EXPECT_EQ(f.preset_id, "douyin-hd");
        EXPECT_EQ(f.output_subdir, "Output");
        EXPECT_EQ(f.poll_interval_sec, 10);
    }
    EXPECT_EQ(watch_row_label(added[1]), fmt::format("#{} {} → douyin-hd", added[1].id, folder.string()));
}

// Gives the preset an empty VideoSpec unless video is false, and sets the codec on it when one is
// passed.
Preset preset(std::string name, std::string description, std::string category = "c",
              std::optional<std::string> codec = std::nullopt, bool video = true) {
    Preset p;
    p.name = std::move(name);
    p.description = std::move(description);
    p.category = std::move(category);
    if (video) p.video = VideoSpec{};
    if (codec) p.video->codec = codec;
    return p;
}

// Keeps filtered_presets' order, so the expected lists below also check the ordering.
std::vector<std::string> shown_names(const PresetMap& map, std::string_view search) {
    std::vector<std::string> names;
    for (const Preset* p : filtered_presets(map, search)) names.push_back(p->name);
    return names;
}

// Matching is case-sensitive and compares raw bytes, so "Bili-b" (0x42) sorts before "a b" and
// "中文" sorts last. "Bili" matches zeta through its description "for Bili uploads". A trailing
// space counts as part of the search text.
TEST(PresetFilter, NameOrDescriptionExactSubstringInByteOrder) {
    PresetMap map;
    for (Preset p : {preset("zeta", "for Bili uploads"), preset("bili-a", "x"), preset("Bili-b", "y"),
                     preset("a b", "two words"), preset("other", "z", "bili"), preset("中文", "抖音 竖屏")})
        map.emplace(p.name, p);
    using V = std::vector<std::string>;
    EXPECT_EQ(shown_names(map, ""), (V{"Bili-b", "a b", "bili-a", "other", "zeta", "中文"}));
    EXPECT_EQ(shown_names(map, "bili"), (V{"bili-a"}));  // the category is not searched
    EXPECT_EQ(shown_names(map, "Bili"), (V{"Bili-b", "zeta"}));
    EXPECT_EQ(shown_names(map, "a "), (V{"a b"}));
    EXPECT_EQ(shown_names(map, "bili "), V{});
    EXPECT_EQ(shown_names(map, "Bili "), (V{"zeta"}));
    EXPECT_EQ(shown_names(map, "竖屏"), (V{"中文"}));
    // The label is "[category] name", and an empty category still shows its brackets.
    EXPECT_EQ(preset_row_label(preset("n", "d", "")), "[] n");
    EXPECT_EQ(preset_row_label(preset("n", "d", "抖音")), "[抖音] n");
}

// Every hit must contain "bili" in its name or description, and at least one built-in preset must
// match.
TEST(PresetFilter, BuiltInSearchForBili) {
    PresetMap map;
    for (Preset& p : builtin_presets()) map.emplace(p.name, p);
    for (const Preset* p : filtered_presets(map, "bili"))
        EXPECT_TRUE(p->name.find("bili") != std::string::npos || p->description.find("bili") != std::string::npos);
    EXPECT_FALSE(filtered_presets(map, "bili").empty());
}

// Only a codec string containing "265" gets the tag; "hevc_nvenc" does not. A missing codec or
// missing video gets none, and among the built-ins only bili-4k-hevc is tagged.
TEST(HevcTag, OnlyCodecTextsHolding265) {
    EXPECT_TRUE(shows_hevc_tag(preset("p", "", "", "libx265")));
    EXPECT_TRUE(shows_hevc_tag(preset("p", "", "", "x265")));
    EXPECT_FALSE(shows_hevc_tag(preset("p", "", "", "hevc_nvenc")));  // not the codec family rule
    EXPECT_FALSE(shows_hevc_tag(preset("p", "", "", "libx264")));
    EXPECT_FALSE(shows_hevc_tag(preset("p", "", "", std::nullopt)));
    EXPECT_FALSE(shows_hevc_tag(preset("p", "", "", std::nullopt, false)));

    std::vector<std::string> tagged;
    for (const Preset& p : builtin_presets())
        if (shows_hevc_tag(p)) tagged.push_back(p.name);
    EXPECT_EQ(tagged, std::vector<std::string>{"bili-4k-hevc"});
}

}  // namespace
}  // namespace korvel
