/*
 * Drives the korvel executable's enqueue, queue and run commands as child processes and checks
 * their exact console text and exit status against what lands in the task store. Each test gets a
 * fresh temporary directory from QueueCommandsTest. The fixture writes a "tiny" preset into
 * work/presets and points KORVEL_HOME at tmp/home, both for this process and for the child runs,
 * so open_store here reaches the database the commands wrote. Some tests fill the store directly
 * with insert_task and the mark_ helpers before running a command. The run tests put a script or
 * the installed ffmpeg on PATH and inspect the files produced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <unistd.h>

#include "presets/preset.h"
#include "store/store_fixture.h"
#include "store/task.h"
#include "store/task_store.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_korvel;
using test::run_program;
using test::RunOptions;
using test::RunOutput;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// A working folder with its own presets folder, and a data directory that
// both this process and the korvel runs use.
class QueueCommandsTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so tmp exists before work and home are derived from
    // it and before env exports home; moving these fields would build paths from an unset TempDir.
    TempDir tmp;
    fs::path work = tmp / "work";
    fs::path home = tmp / "home";
    // Setting the variable in this process is what makes open_store in tasks() and store() reach
    // the same korvel.db under home that the child runs use.
    ScopedEnv env{"KORVEL_HOME", home.string()};

    QueueCommandsTest() {
        fs::create_directories(work / "presets");
        // A small preset (96x72 libx264 at crf 35, ultrafast, 48k aac in mkv) keeps the
        // real-ffmpeg test fast and lets it read the output width back as 96.
        Preset tiny;
        tiny.name = "tiny";
        tiny.container = "mkv";
        tiny.video = VideoSpec{};
        tiny.video->codec = "libx264";
        tiny.video->width = 96;
        tiny.video->height = 72;
        tiny.video->crf = 35;
        tiny.video->preset = "ultrafast";
        tiny.audio = AudioSpec{};
        tiny.audio->codec = "aac";
        tiny.audio->bitrate = "48k";
        write_file(work / "presets" / "tiny.json", *preset_to_json(tiny));
    }

    // Runs korvel in work unless the caller chose another folder, since relative inputs and the
    // presets folder are resolved from the current folder.
    RunOutput korvel(const std::vector<std::string>& args, RunOptions options = {}) {
        if (!options.cwd) options.cwd = work;
        return run_korvel(args, options);
    }

    // Opens the store afresh on each call, so it sees whatever the last child process committed; a
    // store error becomes an exception that fails the test.
    std::vector<Task> tasks() {
        auto store = open_store();
        if (!store) throw std::runtime_error(store.error());
        auto all = list_tasks(*store);
        if (!all) throw std::runtime_error(all.error());
        return *all;
    }

    // Hands the open store to the caller; tests scope it in a block so it is released before
    // korvel runs against the same database.
    TaskStore store() {
        auto s = open_store();
        if (!s) throw std::runtime_error(s.error());
        return std::move(s).value();
    }
};

TEST_F(QueueCommandsTest, EnqueueArgumentRules) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // One message covers a missing input, a missing preset, and a preset option left without a
    // value.
    const std::string need = "[错误] enqueue 需要 <input> 和 --preset <id>，或 --job <file.json>\n";
    // Option values must be separate words, so --preset=tiny is an unknown argument; preset ids
    // are matched case-sensitively, so Tiny fails lookup with status 2 rather than the usage
    // status 1.
    const std::vector<Case> cases = {
        {{}, 1, need},
        {{"a.mp4", "--preset", "tiny", "--preset"}, 1, need},  // a trailing option clears its value
        {{"a.mp4", "b.mp4"}, 1, "[错误] 未知参数: b.mp4\n"},
        {{"a.mp4", "--preset=tiny"}, 1, "[错误] 未知参数: --preset=tiny\n"},
        {{"-v"}, 1, "[错误] 未知参数: -v\n"},
        {{"a.mp4", "--preset", "Tiny"}, 2, "[错误] 预设未找到: Tiny\n"},
    };
    for (const Case& c : cases) {
        // Each case runs as its own process with enqueue put in front of its words.
        const RunOutput r = korvel([&] {
            std::vector<std::string> a{"enqueue"};
            a.insert(a.end(), c.args.begin(), c.args.end());
            return a;
        }());
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
    // No rejected command may leave a row behind.
    EXPECT_TRUE(tasks().empty());
}

TEST_F(QueueCommandsTest, EnqueueStoresAbsolutePathsAndTheFirstSourceGroup) {
    // The input need not exist; relative paths are made absolute here, so a
    // runner started in another folder finds the same files.
    RunOutput r = korvel({"enqueue", "clips/trip.final.mov", "--preset", "tiny"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The output path is the input path with its last extension replaced: trip.final.mov keeps
    // trip.final, gains _ and the preset name, then the container extension mkv, giving
    // trip.final_tiny.mkv in the same folder.
    const std::string input = (work / "clips/trip.final.mov").string();
    const std::string output = (work / "clips/trip.final_tiny.mkv").string();
    EXPECT_EQ(r.out, fmt::format("已入队 #1: {} → {}\n", input, output));

    // Options may come before the input, and a word starting with a dash is still taken as a
    // value. A later --preset replaces an earlier one, so -odd is never looked up. The absolute
    // input is kept as written, while the relative --output is made absolute against work.
    r = korvel({"enqueue", "--output", "out/x.mp4", "/abs/a.mov", "--preset", "-odd", "--preset", "tiny"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, fmt::format("已入队 #2: /abs/a.mov → {}\n", (work / "out/x.mp4").string()));

    const auto all = tasks();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].source, input);
    EXPECT_EQ(all[0].output, output);
    EXPECT_EQ(all[1].output, (work / "out/x.mp4").string());
    for (const Task& t : all) {
        EXPECT_EQ(t.preset_id, "tiny");
        EXPECT_EQ(t.max_retry, 1);
        // Each process tags the tasks it enqueues with a group that starts with grp- and, for its
        // first source, ends in -0.
        EXPECT_TRUE(t.source_group.starts_with("grp-") && t.source_group.ends_with("-0")) << t.source_group;
    }
    EXPECT_NE(all[0].source_group, all[1].source_group);  // two processes
    EXPECT_TRUE(fs::exists(work / "presets" / "bili-hd.json"));  // the catalogue was seeded
}

TEST_F(QueueCommandsTest, EnqueueOfANameThatIsNotUtf8StoresItsText) {
    // Stored raw, such a row could not be read back: it would vanish from the
    // list and stop every runner at "取队列失败".
    for (const std::string& name : {std::string("/m/a\xff.mov"), std::string("b\xff.mov")}) {
        ASSERT_EQ(korvel({"enqueue", name, "--preset", "tiny"}).status, 0) << name;
    }
    const auto all = tasks();
    ASSERT_EQ(all.size(), 2u);
    // Each byte that is not valid UTF-8 becomes U+FFFD, in the stored source and in the output
    // derived from it; the relative name is still joined to work.
    EXPECT_EQ(all[0].source, "/m/a\uFFFD.mov");
    EXPECT_EQ(all[0].output, "/m/a\uFFFD_tiny.mkv");
    EXPECT_EQ(all[1].source, (work / "b\uFFFD.mov").string());
}

TEST_F(QueueCommandsTest, EnqueueJobRunsOnlyTheHandshake) {
    // The positional input and the unknown preset nope are ignored when --job is given: only the
    // job file's tasks are queued, and the exit status stays 0.
    write_file(work / "a.mov", "a");
    write_file(work / "b.mov", "b");
    write_file(work / "job.json",
               R"({"protocol":"korvel/job@1","sender":"M","tasks":[{"source":"a.mov","preset_id":"tiny"},)"
               R"({"source":"b.mov","preset_id":"tiny","output":"o/b.mp4"}]})");
    RunOutput r = korvel({"enqueue", "x.mov", "--preset", "nope", "--job", "job.json"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The lines echo the sender's paths as written, and a task without an output gets the derived
    // name a_tiny.mkv.
    EXPECT_EQ(r.out,
              "  [握手] 入队 #1: a.mov → a_tiny.mkv\n"
              "  [握手] 入队 #2: b.mov → o/b.mp4\n"
              "握手完成：2 个任务入队，回执已写。\n");
    // The receipts keep the sender's own texts.
    EXPECT_NE(read_file(work / "b.mov.korvel-receipt.json").find("\"output\": \"o/b.mp4\""), std::string::npos);

    // An unsupported protocol string fails the handshake with status 1 and queues nothing, so the
    // count stays at the two tasks from the first job.
    write_file(work / "bad.json", R"({"protocol":"korvel/job@2","tasks":[]})");
    r = korvel({"enqueue", "--job", "bad.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[握手失败] 握手失败：protocol 字段应为 \"korvel/job@1\"，实际为 \"korvel/job@2\"\n");
    EXPECT_EQ(tasks().size(), 2u);
}

// A receipt that cannot be written keeps its task queued; the summary then
// says how many receipts the sender will not get instead of claiming them.
TEST_F(QueueCommandsTest, EnqueueJobSummaryCountsTheReceiptsNotWritten) {
    write_file(work / "a.mov", "a");
    write_file(work / "b.mov", "b");
    // A directory occupying this receipt path makes that one write fail, while a.mov's receipt,
    // carrying task_id 1, is still written.
    fs::create_directory(work / "b.mov.korvel-receipt.json");
    write_file(work / "job.json",
               R"({"protocol":"korvel/job@1","tasks":[{"source":"a.mov","preset_id":"tiny"},)"
               R"({"source":"b.mov","preset_id":"tiny"}]})");
    const RunOutput r = korvel({"enqueue", "--job", "job.json"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[警告] 回执写入失败 b.mov.korvel-receipt.json: "), std::string::npos) << r.out;
    // The warning comes before the last task line, and the summary gives the number of receipts
    // not written, here 1, instead of the receipts-written wording.
    EXPECT_TRUE(r.out.ends_with("  [握手] 入队 #2: b.mov → b_tiny.mkv\n"
                                "握手完成：2 个任务入队，1 份回执未写。\n"))
        << r.out;
    EXPECT_NE(read_file(work / "a.mov.korvel-receipt.json").find("\"task_id\": 1"), std::string::npos);
    const auto all = tasks();
    ASSERT_EQ(all.size(), 2u);
    // Both tasks stay Ready, so a failed receipt does not undo the enqueue.
    for (const Task& t : all) EXPECT_EQ(t.status, TaskStatus::Ready) << t.source;
}

// A receipt name that another user planted as a link in a shared sticky
// folder is not followed; the task is queued all the same.
TEST_F(QueueCommandsTest, EnqueueJobLeavesAPlantedReceiptLinkAlone) {
    // Only root can hand a link to another owner with lchown, so the test is skipped for other
    // users.
    if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
    const fs::path shared = work / "shared";
    fs::create_directory(shared);
    // Mode 01777 sets the sticky bit with full access for everyone, the layout of a shared folder
    // where users may create entries but not replace each other's.
    fs::permissions(shared, fs::perms(01777));
    write_file(shared / "clip.mp4", "clip");
    write_file(tmp / "precious.txt", "precious");
    fs::create_symlink(tmp / "precious.txt", shared / "clip.mp4.korvel-receipt.json");
    // The link is given to uid 65534 so that its owner differs from the process running korvel.
    ASSERT_EQ(::lchown((shared / "clip.mp4.korvel-receipt.json").c_str(), 65534, 65534), 0);
    write_file(work / "job.json", R"({"protocol":"korvel/job@1","tasks":[{"source":"shared/clip.mp4","preset_id":"tiny"}]})");

    const RunOutput r = korvel({"enqueue", "--job", "job.json"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  [握手] 入队 #1: shared/clip.mp4 → shared/clip_tiny.mkv\n"), std::string::npos) << r.out;
    // The target keeps its text and the link stays a link, so the receipt write neither followed
    // nor replaced it, yet the task was still queued.
    EXPECT_EQ(read_file(tmp / "precious.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(shared / "clip.mp4.korvel-receipt.json"));
    EXPECT_EQ(tasks().size(), 1u);
}

TEST_F(QueueCommandsTest, QueueListTable) {
    // A bare queue lists the tasks; on an empty store it prints a single placeholder line.
    EXPECT_EQ(korvel({"queue"}).out, "（队列为空）\n");
    {
        TaskStore s = store();
        ASSERT_TRUE(insert_task(s, "/media/clip.mp4", "o1", "tiny", "g", 0, 1).ok());
        ASSERT_TRUE(insert_task(s, "/media/失败.mov", "o2", "抖音预设", "g", 0, 1).ok());
        ASSERT_TRUE(insert_task(s, "/media/long.mov", "o3", "tiny", "g", 0, 1).ok());
        ASSERT_TRUE(insert_task(s, "/media/..", "o4", "a-very-long-preset-name-xx", "g", 0, 1).ok());
        ASSERT_TRUE(insert_task(s, "/media/skipped.mov", "o5", "tiny", "g", 0, 1).ok());
        // One task per state: 1 Complete at 100, 2 and 3 Failed after one mark_failed_or_retry
        // each (shown with retry 1), 4 InProgress at 40, and 5 Skipped at 5.25 after a failure.
        ASSERT_TRUE(update_progress(s, 1, 100).ok());
        ASSERT_TRUE(mark_complete(s, 1).ok());
        ASSERT_TRUE(mark_failed_or_retry(s, 2, "x").ok());
        ASSERT_TRUE(mark_failed_or_retry(s, 3, std::string(300, 'e')).ok());
        ASSERT_TRUE(update_progress(s, 4, 40).ok());
        ASSERT_TRUE(mark_in_progress(s, 4).ok());  // left behind: listed as Ready after the opening
        ASSERT_TRUE(update_progress(s, 5, 5.25).ok());
        ASSERT_TRUE(mark_failed_or_retry(s, 5, "not shown for a skipped task").ok());
        ASSERT_TRUE(skip_task(s, 5).ok());
        // An error text that is not UTF-8 only far past the part a line
        // shows: the row does not read, so it is not listed.
        ASSERT_TRUE(insert_task(s, "/media/bad.mov", "o6", "tiny", "g", 0, 1).ok());
        ASSERT_TRUE(mark_failed_or_retry(s, 6, "x").ok());
        test::RawDb raw(home / "korvel.db");
        // Raw SQL puts a 0xff byte after 600 ASCII characters, far beyond the 160 a listing line
        // shows; the CAST stores the value as TEXT rather than as a blob.
        raw.exec("UPDATE tasks SET error_msg=CAST('" + std::string(600, 'e') + "' || x'ff' AS TEXT) WHERE id=6");
    }
    // Words after list are ignored.
    const RunOutput r = korvel({"queue", "list", "extra"});
    EXPECT_EQ(r.status, 0);
    const std::string rule(100, '-');
    // Errors are cut to their first 160 characters, as with the 300 e's of task 3, and a skipped
    // task's error is not shown. Progress has one decimal, so 5.25 reads 5.2. A preset name wider
    // than its column pushes the source over by one space. The source shows its file name, except
    // /media/.., which is listed as the whole path. Task 4 reads Ready at 0.0% because opening the
    // store recovers the InProgress row, and task 6 is absent.
    EXPECT_EQ(r.out,
              "ID   状态          重试        进度%  预设                     源\n" + rule + "\n" +
                  "1    Complete    0      100.0%  tiny                   clip.mp4\n"
                  "2    Failed      1        0.0%  抖音预设                   失败.mov\n"
                  "      ↳ 错误: x\n"
                  "3    Failed      1        0.0%  tiny                   long.mov\n"
                  "      ↳ 错误: " + std::string(160, 'e') + "\n" +
                  "4    Ready       0        0.0%  a-very-long-preset-name-xx /media/..\n"
                  "5    Skipped     1        5.2%  tiny                   skipped.mov\n");
}

TEST_F(QueueCommandsTest, QueueResetSkipAndClear) {
    {
        TaskStore s = store();
        ASSERT_TRUE(insert_task(s, "/m/a.mov", "o", "tiny", "g", 0, 1).ok());
        ASSERT_TRUE(mark_failed_or_retry(s, 1, "boom").ok());
        ASSERT_TRUE(insert_task(s, "/m/b.mov", "o", "tiny", "g", 0, 1).ok());
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Ids must be plain decimal integers, optionally with a plus sign and leading zeros. An empty
    // word, 0, letters, a decimal, a leading space and 9223372036854775808 (one above the largest
    // signed 64-bit value) are usage errors. By contrast, -3 passes the parse and is reported as a
    // task that does not exist.
    const std::vector<Case> cases = {
        {{"reset"}, 1, "[错误] 用法: queue reset <id>\n"},
        {{"reset", ""}, 1, "[错误] 用法: queue reset <id>\n"},
        {{"reset", "0"}, 1, "[错误] 用法: queue reset <id>\n"},
        {{"reset", "abc"}, 1, "[错误] 用法: queue reset <id>\n"},
        {{"reset", "1.5"}, 1, "[错误] 用法: queue reset <id>\n"},
        {{"reset", " 1"}, 1, "[错误] 用法: queue reset <id>\n"},
        {{"skip", "9223372036854775808"}, 1, "[错误] 用法: queue skip <id>\n"},
        {{"reset", "+0001"}, 0, "任务 #1 已 Reset\n"},
        {{"skip", "2"}, 0, "任务 #2 已 Skip\n"},
        {{"reset", "-3"}, 1, "[错误] 任务 #-3 不存在\n"},
        {{"skip", "99"}, 1, "[错误] 任务 #99 不存在\n"},
        {{"List"}, 1, "[错误] 用法: queue list|reset <id>|skip <id>|clear\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> a{"queue"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        const RunOutput r = korvel(a);
        // c.args.back() labels failures; every case has at least one word, so back() is never
        // taken from an empty vector.
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    const auto all = tasks();
    EXPECT_EQ(all[0].status, TaskStatus::Ready);
    EXPECT_EQ(all[0].retry_count, 1);  // a reset keeps the failure count
    // A reset also clears the stored error text.
    EXPECT_FALSE(all[0].error_msg);
    EXPECT_EQ(all[1].status, TaskStatus::Skipped);

    // Clear removes every task that is not InProgress, here the Ready and the Skipped one; a
    // second clear reports 0 and still exits 0.
    EXPECT_EQ(korvel({"queue", "clear"}).out, "已清除 2 条非 InProgress 任务\n");
    const RunOutput again = korvel({"queue", "clear"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "已清除 0 条非 InProgress 任务\n");
}

TEST_F(QueueCommandsTest, StoreThatCannotOpenComesBeforeTheSubWord) {
    // A regular file in the middle of the path makes the data directory impossible to create.
    write_file(tmp / "file", "");
    RunOptions options;
    options.env["KORVEL_HOME"] = (tmp / "file" / "home").string();
    // For each command the store error comes first, so even the malformed queue nonsense prints no
    // usage text.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"queue", "nonsense"}, {"run", "--once"}, {"enqueue", "a", "--preset", "tiny"}}) {
        const RunOutput r = korvel(args, options);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_TRUE(r.out.starts_with("[错误] ")) << r.out;
        EXPECT_EQ(r.out.find("用法"), std::string::npos) << r.out;
    }
}

// The stand-in ffmpeg first on PATH.
RunOptions fake_ffmpeg(const TempDir& tmp) {
    // The link is made only if absent, so calling this twice within one test does not fail on an
    // existing file.
    const fs::path bin = tmp / "bin";
    fs::create_directories(bin);
    if (!fs::exists(bin / "ffmpeg")) fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", bin / "ffmpeg");
    RunOptions options;
    // Only bin and the system folders are searched, so the linked script is the ffmpeg found
    // first.
    options.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    return options;
}

TEST_F(QueueCommandsTest, RunOnceStatuses) {
    RunOptions options = fake_ffmpeg(tmp);
    options.env["FAKE_FFMPEG_OUTPUT_BYTES"] = "10";
    // With an empty queue, run --once prints only the hardware probe line and exits 0.
    RunOutput r = korvel({"run", "--once"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "硬件探测: NVENC(h264/hevc)=✗/✗ QSV=✗/✗ AMF=✗/✗ 软件x264=✓ x265=✓\n");

    write_file(work / "a.mov", "a");
    ASSERT_EQ(korvel({"enqueue", "a.mov", "--preset", "tiny"}).status, 0);
    // Unknown words around --once are ignored, and the queued a.mov completes as task 1.
    r = korvel({"run", "other", "--once", "words"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[完成 #1]"), std::string::npos) << r.out;

    // Another folder: the stored absolute paths still name the file.
    ASSERT_EQ(korvel({"enqueue", "missing.mov", "--preset", "tiny"}).status, 0);
    ASSERT_EQ(korvel({"enqueue", "a.mov", "--preset", "tiny", "--output", "b.mkv"}).status, 0);
    // Run from work/presets, the runner needs a presets folder under its own current folder, hence
    // the copied tiny.json; the stored absolute paths still locate the sources and b.mkv.
    options.cwd = work / "presets";
    fs::create_directories(*options.cwd / "presets");
    fs::copy_file(work / "presets" / "tiny.json", *options.cwd / "presets" / "tiny.json");
    r = korvel({"run", "--once"}, options);
    // A missing source makes the run exit 1, yet it still completes task 3 after reporting
    // missing.mov.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("[错误] 源文件不存在: " + (work / "missing.mov").string() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[完成 #3]"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(work / "b.mkv"));
}

TEST_F(QueueCommandsTest, RealFfmpegDrainsAQueueOfClips) {
    const std::vector<std::string> names = {"one.mp4", "two.mp4", "three.mp4"};
    for (const std::string& name : names) {
        // Real ffmpeg makes 1-second 160x120 clips; the tiny preset scales them to 96 wide, which
        // ffprobe reads back from each output below.
        ASSERT_TRUE(test::make_clip(work / name, 1.0, 160, 120)) << "ffmpeg could not make a clip";
        const RunOutput r = korvel({"enqueue", name, "--preset", "tiny"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    const RunOutput r = korvel({"run", "--once"});
    EXPECT_EQ(r.status, 0) << r.out;
    const auto all = tasks();
    ASSERT_EQ(all.size(), 3u);
    for (const Task& t : all) {
        EXPECT_EQ(t.status, TaskStatus::Complete) << t.source << ": " << t.error_msg.value_or("");
        // A completed task's progress ends at exactly 100.
        EXPECT_EQ(t.progress_pct, 100) << t.source;
        const RunOutput probe =
            run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width", "-of", "csv=p=0", t.output});
        EXPECT_EQ(probe.status, 0) << probe.err;
        EXPECT_EQ(probe.out, "96\n") << t.output;
    }
}

}  // namespace
}  // namespace korvel
