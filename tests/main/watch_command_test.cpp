/*
 * Drives korvel's watch command as child processes. The add, list and remove subcommands are
 * checked case by case for exact output and exit status. Because watch run does not stop by
 * itself, it is started in the background and killed once its output shows a result. The
 * WatchCommand fixture keeps a data directory and a working folder under one temporary directory
 * and passes KORVEL_HOME to each child through RunOptions. Cases in one expect_cases call share
 * the store, so each sees the watch folders that earlier cases added or removed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "presets/preset.h"
#include "store/store_fixture.h"
#include "support/background.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_korvel;
using test::run_program;
using test::RunOptions;
using test::RunOutput;
using test::TempDir;
using test::write_file;

const std::string add_usage = "[错误] 用法: watch add <path> --preset <id> [--interval 10]\n";
const std::string remove_usage = "[错误] 用法: watch remove <id>\n";

// The words of one command after watch, with its expected exit status and exact console text.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
};

// The data directory and a working folder for the command.
class WatchCommand : public ::testing::Test {
protected:
    WatchCommand() { fs::create_directories(work_); }

    RunOptions options(const fs::path& cwd) const {
        RunOptions o;
        o.cwd = cwd;
        o.env["KORVEL_HOME"] = home_.string();
        o.timeout_sec = 60;
        return o;
    }
    RunOutput watch(const std::vector<std::string>& args) {
        std::vector<std::string> all{"watch"};
        all.insert(all.end(), args.begin(), args.end());
        return run_korvel(all, options(work_));
    }
    // Runs the cases in order, each after the ones before it.
    void expect_cases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const RunOutput r = watch(c.args);
            std::string words;
            // Wrapping each word in brackets makes an empty word such as "" visible in a failure
            // message.
            for (const auto& a : c.args) words += "[" + a + "]";
            EXPECT_EQ(r.status, c.status) << words;
            EXPECT_EQ(r.out, c.out) << words;
        }
    }

    TempDir tmp_;
    fs::path home_ = tmp_ / "home";
    fs::path work_ = tmp_ / "work";
};

TEST_F(WatchCommand, SubWordsAndTheStoreComeFirst) {
    // A bare watch, and list with extra words, both print the placeholder on an empty store.
    // Subwords are matched case-sensitively. Even these calls create korvel.db.
    expect_cases({
                     {{}, 0, "（无监听文件夹）\n"},
                     {{"list", "extra"}, 0, "（无监听文件夹）\n"},
                     {{"foo"}, 1, "[错误] 用法: watch add|list|remove|run\n"},
                     {{"List"}, 1, "[错误] 用法: watch add|list|remove|run\n"},
                 });
    EXPECT_TRUE(fs::exists(home_ / "korvel.db"));

    // A data directory that cannot be made: the store's error, whatever the word.
    write_file(tmp_ / "blocked", "");
    RunOptions o = options(work_);
    o.env["KORVEL_HOME"] = (tmp_ / "blocked" / "home").string();
    const RunOutput r = run_korvel({"watch", "foo"}, o);
    EXPECT_EQ(r.status, 1);
    // An rfind anchored at 0 returns 0 only when the output starts with the prefix.
    EXPECT_EQ(r.out.rfind("[错误] ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("用法"), std::string::npos) << r.out;
}

// A tasks table of an older program: without the queue order the watch
// folders work as ever; without status every opening fails at the recovery.
TEST_F(WatchCommand, TasksTableOfAnOlderProgram) {
    // The shared column list; the two tables below each add exactly one of status or sort_order to
    // it.
    const std::string columns =
        "id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, output TEXT NOT NULL, "
        "preset_id TEXT NOT NULL, retry_count INTEGER NOT NULL DEFAULT 0, max_retry INTEGER NOT NULL DEFAULT 1, "
        "error_msg TEXT, created_at TEXT NOT NULL, started_at TEXT, finished_at TEXT, "
        "source_group TEXT NOT NULL, progress_pct REAL NOT NULL DEFAULT 0";
    fs::create_directories(home_);
    // With status but without sort_order, add and list still work.
    test::RawDb(home_ / "korvel.db").exec("CREATE TABLE tasks (" + columns + ", status TEXT NOT NULL DEFAULT 'Ready')");
    expect_cases({
        {{"add", "/abs/in", "--preset", "gif-loop"}, 0, "已添加 watch #1: /abs/in → 预设 gif-loop（10s 轮询）\n"},
        {{"list"}, 0, "#1 /abs/in → 预设 gif-loop（10s，上次扫描 —）\n"},
    });

    fs::remove(home_ / "korvel.db");
    test::RawDb(home_ / "korvel.db")
        .exec("CREATE TABLE tasks (" + columns + ", sort_order INTEGER NOT NULL DEFAULT 0)");
    // Without status, opening the store fails, and the SQLite error text is printed with status 1.
    expect_cases({{{"list"}, 1, "[错误] no such column: status\n"}});
}

TEST_F(WatchCommand, AddReadsItsArgumentsAndStoresTheFolderAbsolute) {
    const std::string in = (work_ / "in").string();
    // A missing path, a missing preset or a trailing --preset is a usage error, while extra
    // positional words and unknown options are named. An unknown preset exits 2 and adds nothing,
    // as the list that follows shows. Both in and ./in are stored as the same absolute work/in. An
    // interval that is not a number, is empty or has no value falls back to 10, while -5 is stored
    // as given. A later --preset replaces an earlier one.
    expect_cases({
                     {{"add"}, 1, add_usage},
                     {{"add", "in", "--preset"}, 1, add_usage},
                     {{"add", "--preset", "douyin-hd"}, 1, add_usage},
                     {{"add", "in", "--preset", "douyin-hd", "--preset"}, 1, add_usage},
                     {{"add", "a", "b", "--preset", "douyin-hd"}, 1, "[错误] 未知参数: b\n"},
                     {{"add", "a", "--preset", "douyin-hd", "--verbose"}, 1, "[错误] 未知参数: --verbose\n"},
                     {{"add", "in", "--preset", "nope"}, 2, "[错误] 预设不存在: nope\n"},
                     {{"list"}, 0, "（无监听文件夹）\n"},
                     // A built-in preset works on a fresh presets folder.
                     {{"add", "in", "--preset", "douyin-hd"}, 0, "已添加 watch #1: " + in + " → 预设 douyin-hd（10s 轮询）\n"},
                     {{"add", "--preset", "bili-hd", "./in", "--interval", "30"},
                      0,
                      "已添加 watch #2: " + in + " → 预设 bili-hd（30s 轮询）\n"},
                     {{"add", "/abs/in", "--preset", "-x", "--preset", "gif-loop", "--interval", "abc"},
                      0,
                      "已添加 watch #3: /abs/in → 预设 gif-loop（10s 轮询）\n"},
                     {{"add", "/abs/in", "--preset", "gif-loop", "--interval", "-5"},
                      0,
                      "已添加 watch #4: /abs/in → 预设 gif-loop（-5s 轮询）\n"},
                     {{"add", "/abs/in", "--interval", "", "--preset", "gif-loop", "--interval"},
                      0,
                      "已添加 watch #5: /abs/in → 预设 gif-loop（10s 轮询）\n"},
                     {{"list"},
                      0,
                      "#1 " + in + " → 预设 douyin-hd（10s，上次扫描 —）\n" + "#2 " + in +
                          " → 预设 bili-hd（30s，上次扫描 —）\n" +
                          "#3 /abs/in → 预设 gif-loop（10s，上次扫描 —）\n"
                          "#4 /abs/in → 预设 gif-loop（-5s，上次扫描 —）\n"
                          "#5 /abs/in → 预设 gif-loop（10s，上次扫描 —）\n"},
                 });
}

TEST_F(WatchCommand, AddOfAPathThatIsNotUtf8StoresItsText) {
    // Stored raw, the folder could not be read back and would be neither
    // listed nor scanned after "已添加".
    const std::string in = (work_ / "in\uFFFD").string();
    // Each invalid byte becomes U+FFFD, and the relative path is still joined to the working
    // folder.
    expect_cases({
        {{"add", "/in\xff", "--preset", "douyin-hd"}, 0, "已添加 watch #1: /in\uFFFD → 预设 douyin-hd（10s 轮询）\n"},
        {{"add", "in\xff", "--preset", "douyin-hd"}, 0, "已添加 watch #2: " + in + " → 预设 douyin-hd（10s 轮询）\n"},
        {{"list"},
         0,
         "#1 /in\uFFFD → 预设 douyin-hd（10s，上次扫描 —）\n#2 " + in + " → 预设 douyin-hd（10s，上次扫描 —）\n"},
    });
}

TEST_F(WatchCommand, RemoveReadsItsId) {
    // The one watch folder the cases below remove.
    ASSERT_EQ(watch({"add", "/in", "--preset", "douyin-hd"}).status, 0);
    // A lone plus sign, a decimal, zero, and a 20-digit number beyond the 64-bit range are usage
    // errors. Both -3 and +1 parse, and the reply counts the rows actually deleted, so -3 and the
    // repeated 1 report 0.
    expect_cases({
                     {{"remove"}, 1, remove_usage},
                     {{"remove", ""}, 1, remove_usage},
                     {{"remove", "0"}, 1, remove_usage},
                     {{"remove", "x"}, 1, remove_usage},
                     {{"remove", "+"}, 1, remove_usage},
                     {{"remove", "1.0"}, 1, remove_usage},
                     {{"remove", "99999999999999999999"}, 1, remove_usage},
                     {{"remove", "-3"}, 0, "已删除 0 个 watch\n"},
                     {{"remove", "+1"}, 0, "已删除 1 个 watch\n"},
                     {{"remove", "1"}, 0, "已删除 0 个 watch\n"},
                     {{"list"}, 0, "（无监听文件夹）\n"},
                 });
}

// `watch run` never ends by itself: it is started with its output going to
// a file, and killed once the output holds `until` or the deadline passes.
std::string run_watch_until(const fs::path& cwd, const fs::path& home, const fs::path& out_file,
                            const std::vector<std::string>& until) {
    // KORVEL_HOME is set in this process for the duration of the call, and this is the only data
    // directory given to the background child.
    test::ScopedEnv env("KORVEL_HOME", home.string());
    test::Background watch({KORVEL_BIN, "watch", "run"}, out_file, cwd);
    // Polls the output file until any of the until texts appears, giving up after 600 seconds.
    test::wait_until(
        [&] {
            const std::string text = read_file(out_file);
            for (const std::string& u : until)
                if (text.find(u) != std::string::npos) return true;
            return false;
        },
        std::chrono::seconds(600));
    // The group must still be running when the wait ends, and the whole group is killed rather
    // than one process.
    EXPECT_TRUE(watch.group_alive()) << "watch run ended by itself";
    watch.kill_group();
    return read_file(out_file);
}

void write_small_preset(const fs::path& presets) {
    // Sets only the codecs, the x264 preset and the mp4 container, which gives the output its .mp4
    // extension.
    Preset p;
    p.name = "tiny";
    p.container = "mp4";
    p.video = VideoSpec{};
    p.video->codec = "libx264";
    p.video->preset = "ultrafast";
    p.audio = AudioSpec{};
    p.audio->codec = "aac";
    fs::create_directories(presets);
    write_file(presets / "tiny.json", *preset_to_json(p));
}

TEST_F(WatchCommand, RunPicksUpACopiedClipAndLeavesAPlayableOutput) {
    const fs::path clip = tmp_ / "clip.mp4";
    // Skips instead of failing when ffmpeg cannot make the source clip.
    if (!test::make_clip(clip, 1.0, 160, 120)) GTEST_SKIP() << "ffmpeg cannot make a clip";

    // Added from one folder, relative; run from another.
    write_small_preset(work_ / "presets");
    // The relative folder in is stored as an absolute path from work_, so the run started from
    // elsewhere watches work_/in. That folder needs its own presets with tiny.
    ASSERT_EQ(watch({"add", "in", "--preset", "tiny"}).status, 0);
    const fs::path elsewhere = tmp_ / "elsewhere";
    write_small_preset(elsewhere / "presets");
    const fs::path in = work_ / "in";
    fs::create_directories(in);
    fs::copy_file(clip, in / "clip.mp4");

    const std::string out =
        run_watch_until(elsewhere, home_, tmp_ / "run.out", {"[完成 #", "[失败 #", "[错误]", "[watch 错误]"});
    EXPECT_EQ(out.rfind("硬件探测: ", 0), 0u) << out;
    // The runner's lines may come between the scan's two, never inside one.
    const std::size_t queued = out.find("\n[watch #1] 入队 #1: " + (in / "clip.mp4").string() + "\n");
    const std::size_t counted = out.find("\n[watch] 本轮新入队 1 个文件\n");
    EXPECT_NE(queued, std::string::npos) << out;
    EXPECT_NE(counted, std::string::npos) << out;
    EXPECT_LT(queued, counted) << out;
    EXPECT_NE(out.find("[完成 #1]"), std::string::npos) << out;

    // Outputs go to an Output folder inside the watched folder and are named clip, then _tiny,
    // then the .mp4 extension.
    const fs::path output = in / "Output" / "clip_tiny.mp4";
    const RunOutput probe = run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                         "default=noprint_wrappers=1:nokey=1", output.string()});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("h264"), std::string::npos) << probe.out;
}

TEST_F(WatchCommand, RunReportsABrokenPresetsFolderAtEveryScan) {
    ASSERT_EQ(watch({"add", "in", "--preset", "douyin-hd"}).status, 0);
    fs::create_directories(work_ / "in");
    write_file(work_ / "in" / "a.mp4", "data");
    // An unparsable JSON file in the presets folder of the run's current folder.
    write_file(work_ / "presets" / "broken.json", "{");
    const std::string line = "[watch 错误] 解析 " + (work_ / "presets" / "broken.json").string() + " 失败: ";
    // Waits for the error line followed by the parser's message, which begins with EOF for this
    // truncated file.
    const std::string out = run_watch_until(work_, home_, tmp_ / "run.out", {line + "EOF"});
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // No enqueue line appears, so a.mp4 is not queued while the presets cannot be read.
    EXPECT_EQ(out.find("入队"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvel
