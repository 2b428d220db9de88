#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/engine_error.h"
#include "platform/utf8.h"
#include "presets/preset.h"
#include "queue/queue_runner.h"
#include "store/database_file.h"
#include "store/store_fixture.h"
#include "store/task.h"
#include "store/task_lock.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::ScopedEnv;
using test::write_file;

// Counts the non-overlapping occurrences of `needle`.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// A data directory, a presets folder, media files, and a PATH whose ffmpeg is
// the scriptable stand-in and whose ffprobe reports a 4-second source.
class RunnerTest : public test::StoreTest {
protected:
    fs::path bin = tmp / "bin";
    fs::path presets = tmp / "presets";
    fs::path media = tmp / "media";
    fs::path args_file = tmp / "ffmpeg-args.txt";
    std::unique_ptr<ScopedEnv> path_env;
    std::vector<std::unique_ptr<ScopedEnv>> fake_env;
    TaskStore store = open();
    EncoderCaps caps;
    StopFlag stop = std::make_shared<std::atomic<bool>>(false);

    RunnerTest() {
        fs::create_directories(bin);
        fs::create_directories(media);
        fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", bin / "ffmpeg");
        fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", bin / "ffprobe");
        write_file(tmp / "probe.json", R"({"format":{"duration":"4.000000","format_name":"mov"},"streams":[]})");
        path_env = std::make_unique<ScopedEnv>("PATH", bin.string() + ":/usr/bin:/bin");
        set("FAKE_FFPROBE_REPORT", (tmp / "probe.json").string());
        set("FAKE_FFMPEG_ARGS_FILE", args_file.string());
        caps.libx264 = caps.libx265 = true;
        add_preset("h264", "libx264", std::nullopt);
        write_file(media / "a.mov", "a");
        write_file(media / "b.mov", "b");
        write_file(media / "c.mov", "c");
    }

    void set(const std::string& name, const std::string& value) {
        fake_env.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    Preset add_preset(const std::string& name, std::optional<std::string> codec, std::optional<std::string> hw) {
        Preset p;
        p.name = name;
        p.container = "mp4";
        if (codec) {
            p.video = VideoSpec{};
            p.video->codec = codec;
            p.video->bitrate = "2M";
        }
        p.hw_accel = std::move(hw);
        fs::create_directories(presets);
        write_file(presets / (name + ".json"), *preset_to_json(p));
        return p;
    }

    std::string src(const std::string& name) const { return (media / name).string(); }

    std::int64_t add(const std::string& source, const std::string& preset = "h264", std::int64_t sort_order = 0,
                     std::int64_t max_retry = 1, std::optional<std::string> output = std::nullopt) {
        const std::string out = output ? *output : (tmp / "out" / (fs::path(source).stem().string() + ".mp4")).string();
        auto id = insert_task(store, source, out, preset, "grp-test", sort_order, max_retry);
        EXPECT_TRUE(id.ok());
        return id.ok() ? *id : -1;
    }

    Task task(std::int64_t id) {
        auto t = get_task(store, id);
        if (!t.ok() || !*t) throw std::runtime_error("no task");
        return **t;
    }

    // One pass with standard output captured.
    int pass(std::string& out) {
        QueueRunner runner{presets, store, caps, stop};
        testing::internal::CaptureStdout();
        const int status = run_queue_pass(runner);
        out = testing::internal::GetCapturedStdout();
        return status;
    }

    // One pass on a connection of its own, on another thread, while another
    // run holds something; `let_go` releases what it holds, should the pass
    // not end by itself (it would wait for it).
    int pass_beside(std::string& out, const std::function<void()>& let_go) {
        auto done = std::async(std::launch::async, [&] {
            TaskStore own = open();
            QueueRunner r{presets, own, caps, stop};
            testing::internal::CaptureStdout();
            const int status = run_queue_pass(r);
            out = testing::internal::GetCapturedStdout();
            return status;
        });
        if (done.wait_for(120s) != std::future_status::ready) {
            ADD_FAILURE() << "the pass waited for a task that another run holds";
            let_go();
        }
        return done.get();
    }
};

TEST_F(RunnerTest, DrainsInQueueOrderWithTheTaskBlock) {
    set("FAKE_FFMPEG_OUTPUT_BYTES", "5242880");
    const auto late = add(src("a.mov"), "h264", 5);
    const auto first = add(src("b.mov"));
    const auto second = add(src("c.mov"));
    std::string out;
    EXPECT_EQ(pass(out), 0);

    const std::string rule = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";
    const std::string head = fmt::format("\n{}\n[任务 #{}] {}\n  预设: h264 → 输出: {}\n", rule, first, src("b.mov"),
                                         task(first).output);
    EXPECT_TRUE(out.starts_with(head)) << out;
    const auto pos = [&](std::int64_t id) { return out.find(fmt::format("[任务 #{}]", id)); };
    EXPECT_LT(pos(first), pos(second));
    EXPECT_LT(pos(second), pos(late));
    for (std::int64_t id : {first, second, late}) {
        EXPECT_NE(out.find(fmt::format("   [完成 #{}] 5.00 MB, 平均 25.0 fps\n", id)), std::string::npos) << out;
        const Task t = task(id);
        EXPECT_EQ(t.status, TaskStatus::Complete);
        EXPECT_TRUE(fs::exists(t.output));  // the output folder was created
    }
    EXPECT_EQ(count_of(out, "[任务 #"), 3u);
    // An empty queue prints nothing and succeeds.
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(out, "");
}

TEST_F(RunnerTest, FailuresBeforeTheRunAreStoredWholeAndTheRestRuns) {
    // A source file named a few thousand characters deep would be clipped if
    // these went through the run's clipping; they must not.
    const std::string long_name = "/nowhere/" + std::string(2500, 'x') + ".mov";
    const auto no_preset = add(src("a.mov"), "douyin");
    const auto no_source = add(long_name);
    const auto same_file = add(src("b.mov"), "h264", 0, 1, (media / "." / "b.mov").string());
    const auto good = add(src("c.mov"));
    std::string out;
    EXPECT_EQ(pass(out), 1);

    struct Expect {
        std::int64_t id;
        std::string message;
    };
    const std::vector<Expect> expected = {
        {no_preset, "预设不存在: douyin"},
        {no_source, "源文件不存在: " + long_name},
        {same_file, "输出文件与源文件是同一个文件，拒绝覆盖: " + (media / "." / "b.mov").string()},
    };
    for (const Expect& e : expected) {
        const Task t = task(e.id);
        EXPECT_EQ(t.status, TaskStatus::Failed);
        EXPECT_EQ(t.error_msg, e.message);
        EXPECT_NE(out.find("[错误] " + e.message + "\n"), std::string::npos);
        EXPECT_EQ(out.find(fmt::format("[失败 #{}]", e.id)), std::string::npos);
    }
    EXPECT_EQ(read_file(media / "b.mov"), "b");  // the source is untouched
    EXPECT_EQ(task(good).status, TaskStatus::Complete);
    EXPECT_EQ(count_of(out, "[完成 #"), 1u);
}

TEST_F(RunnerTest, BrokenPresetsFolderFailsEveryTask) {
    write_file(presets / "broken.json", "{\"name\": ");
    add(src("a.mov"));
    add(src("b.mov"));
    std::string out;
    EXPECT_EQ(pass(out), 1);
    for (std::int64_t id : {1, 2}) {
        const Task t = task(id);
        EXPECT_EQ(t.status, TaskStatus::Failed);
        ASSERT_TRUE(t.error_msg);
        EXPECT_TRUE(t.error_msg->starts_with("预设加载失败: ")) << *t.error_msg;
        EXPECT_NE(out.find("[错误] 加载预设失败: " + t.error_msg->substr(std::string("预设加载失败: ").size())),
                  std::string::npos);
    }
    EXPECT_FALSE(fs::exists(args_file));  // ffmpeg never ran
}

TEST_F(RunnerTest, HardwareFailureIsRerunWithTheSoftwareEncoder) {
    caps.h264_nvenc = true;
    add_preset("nv", "libx264", "nvenc");
    set("FAKE_FFMPEG_FAIL_ENCODER", "h264_nvenc");
    set("FAKE_FFMPEG_OUTPUT_BYTES", "1048576");
    const auto id = add(src("a.mov"), "nv");
    std::string out;
    EXPECT_EQ(pass(out), 0);
    EXPECT_NE(out.find("  硬件编码: h264_nvenc (nvenc/qsv/amf 自动选择)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[降级] 硬件编码器 h264_nvenc 失败（特征错命中），自动回落 libx264 重跑\n"), std::string::npos);
    EXPECT_NE(out.find(fmt::format("[完成 #{} 软件编码] 1.00 MB\n", id)), std::string::npos) << out;
    EXPECT_EQ(task(id).status, TaskStatus::Complete);
    const std::string args = read_file(args_file);
    EXPECT_NE(args.find("-c:v\nlibx264\n"), std::string::npos) << args;
}

TEST_F(RunnerTest, EverySignatureTriggersOneRerunAndOthersDoNot) {
    caps.hevc_nvenc = true;
    add_preset("nv265", "libx265", "nvenc");
    add_preset("sw", "libx264", "auto");  // no hardware encoder detected: software
    set("FAKE_FFMPEG_EXIT", "1");
    set("FAKE_FFMPEG_BLOCKS", "0");
    const std::vector<std::string> signatures = {
        "OpenEncodeSessionEx failed", "No capable devices", "Could not initialize an NVENC",
        "Error initializing an NVENC", "Cannot load NVENC", "CreateDeviceAndCubemap failed",
        "Failed to create Direct3D device", "Error loading Intel(Q) SDK", "Failed to load GPU driver",
        "AMF: CreateContext", "d3d11va initialisation failure", "Error creating a MFX session",
        "Could not open encoder before EOF", "The current mfx implementation is not supported",
        "Error while opening encoder",
    };
    for (const std::string& sig : signatures) {
        SCOPED_TRACE(sig);
        ScopedEnv err("FAKE_FFMPEG_STDERR", "[hevc_nvenc @ 0x1] " + sig + "\n");
        const auto id = add(src("a.mov"), "nv265");
        std::string out;
        EXPECT_EQ(pass(out), 1);
        EXPECT_EQ(count_of(out, "[降级] 硬件编码器 hevc_nvenc 失败（特征错命中），自动回落 libx265 重跑\n"), 1u);
        const std::string message = "FFmpeg 运行失败 (exit=Some(1)): [hevc_nvenc @ 0x1] " + sig;
        EXPECT_NE(out.find(fmt::format("[失败 #{} 软件编码] {}\n", id, message)), std::string::npos) << out;
        EXPECT_EQ(task(id).error_msg, message);
        EXPECT_EQ(task(id).status, TaskStatus::Failed);
        EXPECT_NE(read_file(args_file).find("-c:v\nlibx265\n"), std::string::npos);  // the rerun's encoder
    }

    // A hardware failure without a signature, and a software choice with
    // one, are recorded as they are.
    struct Case {
        std::string preset;
        std::string text;
    };
    for (const Case& c : {Case{"nv265", "something else broke"}, Case{"sw", "Error while opening encoder"}}) {
        SCOPED_TRACE(c.preset);
        ScopedEnv err("FAKE_FFMPEG_STDERR", c.text);
        const auto id = add(src("a.mov"), c.preset);
        std::string out;
        EXPECT_EQ(pass(out), 1);
        EXPECT_EQ(out.find("[降级]"), std::string::npos);
        EXPECT_NE(out.find(fmt::format("[失败 #{}] FFmpeg 运行失败 (exit=Some(1)): {}\n", id, c.text)),
                  std::string::npos)
            << out;
    }
}

TEST_F(RunnerTest, SoftwareRerunRunsTheTaskAndRecordsItsOutcome) {
    // As the runner calls it after a hardware failure: the task InProgress,
    // the probe's duration, the software choice.
    const Preset preset = add_preset("h264", "libx264", std::nullopt);
    const EncoderChoice software{"libx264", {}, std::nullopt, false};
    set("FAKE_FFMPEG_OUTPUT_BYTES", "1048576");
    set("FAKE_FFMPEG_STDERR", "boom");
    fs::create_directories(tmp / "out");  // made by the steps before the run
    struct Case {
        const char* exit;
        bool failed;
        std::string_view status;
        const char* line;  // with the task's id
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"0", false, TaskStatus::Complete, "[完成 #{} 软件编码] 1.00 MB\n", std::nullopt},
        {"1", true, TaskStatus::Failed, "[失败 #{} 软件编码] FFmpeg 运行失败 (exit=Some(1)): boom\n",
         "FFmpeg 运行失败 (exit=Some(1)): boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit);
        ScopedEnv exit("FAKE_FFMPEG_EXIT", c.exit);
        const auto id = add(src("a.mov"));
        ASSERT_TRUE(mark_in_progress(store, id).ok());
        const Task before = task(id);
        testing::internal::CaptureStdout();
        const bool failed = rerun_with_software(store, *stop, before, preset, 4'000'000, software);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(failed, c.failed);
        EXPECT_TRUE(out.ends_with(fmt::format(fmt::runtime(c.line), id))) << out;
        const Task after = task(id);
        EXPECT_EQ(after.status, c.status);
        EXPECT_EQ(after.error_msg, c.stored);
        EXPECT_EQ(after.started_at, before.started_at);  // not started again
        // Progress to the task, against the duration given: 3 s of 4.
        EXPECT_NE(out.find(fmt::format("\r  #{}  75.00% | t=   3.00s", id)), std::string::npos) << out;
        const std::string args = read_file(args_file);
        EXPECT_NE(args.find("-i\n" + src("a.mov") + "\n"), std::string::npos) << args;
        EXPECT_NE(args.find("-c:v\nlibx264\n"), std::string::npos) << args;
        EXPECT_TRUE(args.ends_with(after.output + "\n")) << args;
    }

    // The run under it gives the engine's error as it is.
    stop->store(true);
    const auto id = add(src("b.mov"));
    testing::internal::CaptureStdout();
    const auto cancelled = run_for_task(store, *stop, task(id), preset, 0, software);
    (void)testing::internal::GetCapturedStdout();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), EngineError::cancelled());
}

TEST_F(RunnerTest, HevcNoticeOncePerProcess) {
    hevc_notice_shown.store(false);  // as at the start of a process
    add_preset("hevc", "libx265", std::nullopt);
    const std::string notice =
        "\n⚠ HEVC 专利提示：HEVC 编码涉及专利池（HEVC Advance / Velos 等），\n"
        "  商用分发请自行确认权利。本提示每个进程仅显示一次。\n\n";
    add(src("a.mov"));  // H.264 first: no notice in its block
    const auto hevc = add(src("b.mov"), "hevc");
    add(src("c.mov"), "hevc");
    std::string out;
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(count_of(out, notice), 1u);
    const auto at = out.find(notice);
    EXPECT_GT(at, out.find(fmt::format("[任务 #{}]", hevc)));
    EXPECT_LT(at, out.find(fmt::format("[完成 #{}]", hevc)));
    add(src("c.mov"), "hevc");
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(count_of(out, "HEVC 专利提示"), 0u);
}

TEST_F(RunnerTest, LongRunErrorIsStoredClippedAndPrintedWhole) {
    std::string chinese;
    for (int i = 0; i < 2500; ++i) chinese += "错";
    set("FAKE_FFMPEG_STDERR", chinese);
    set("FAKE_FFMPEG_EXIT", "1");
    const auto id = add(src("a.mov"));
    std::string out;
    EXPECT_EQ(pass(out), 1);
    const std::string message = "FFmpeg 运行失败 (exit=Some(1)): " + chinese;
    const Task t = task(id);
    ASSERT_TRUE(t.error_msg);
    EXPECT_EQ(utf8_length(*t.error_msg), 2000u);
    EXPECT_TRUE(message.starts_with(*t.error_msg));
    EXPECT_NE(out.find(fmt::format("[失败 #{}] {}\n", id, message)), std::string::npos);
}

TEST_F(RunnerTest, RetriedTaskIsTakenAgainAtOnce) {
    set("FAKE_FFMPEG_EXIT", "1");
    set("FAKE_FFMPEG_STDERR", "boom");
    const auto retried = add(src("a.mov"), "h264", 0, 3);
    const auto other = add(src("b.mov"));
    std::string out;
    EXPECT_EQ(pass(out), 1);
    const std::string retry_line = fmt::format("[自动重试 #{}] 已回 Ready（retry_count 已记）\n", retried);
    EXPECT_EQ(count_of(out, retry_line), 2u);
    EXPECT_EQ(count_of(out, fmt::format("[任务 #{}]", retried)), 3u);
    // All three runs of the retried task come before the other task.
    EXPECT_LT(out.rfind(fmt::format("[任务 #{}]", retried)), out.find(fmt::format("[任务 #{}]", other)));
    EXPECT_NE(out.find(fmt::format("[失败 #{}] FFmpeg 运行失败 (exit=Some(1)): boom\n", retried)), std::string::npos);
    EXPECT_EQ(task(retried).status, TaskStatus::Failed);
    EXPECT_EQ(task(retried).retry_count, 3);
    EXPECT_EQ(task(other).status, TaskStatus::Failed);
}

TEST_F(RunnerTest, StopFlagSetTakesOneTaskAndCancelsIt) {
    set("FAKE_FFMPEG_BLOCKS", "forever");
    stop->store(true);
    const auto first = add(src("a.mov"));
    const auto second = add(src("b.mov"));
    std::string out;
    EXPECT_EQ(pass(out), 1);
    EXPECT_NE(out.find(fmt::format("[失败 #{}] 转码被用户取消\n", first)), std::string::npos) << out;
    EXPECT_EQ(task(first).status, TaskStatus::Failed);
    EXPECT_EQ(task(first).error_msg, "转码被用户取消");
    EXPECT_EQ(task(second).status, TaskStatus::Ready);
    QueueRunner runner{presets, store, caps, stop};
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_queue_loop(runner), 0);  // the loop ends after its pass
    (void)testing::internal::GetCapturedStdout();
}

TEST_F(RunnerTest, TaskHeldByAnotherRunnerIsLeftToIt) {
    const auto held = add(src("a.mov"));
    const auto free = add(src("b.mov"));
    // The other runner has locked the first task and is about to claim it.
    TaskStore other = open();
    auto lock = lock_task(other, held);
    ASSERT_TRUE(lock.ok() && lock->has_value());

    std::string out;
    int status = -1;
    std::thread runner([&] {
        TaskStore own = open();
        QueueRunner r{presets, own, caps, stop};
        testing::internal::CaptureStdout();
        status = run_queue_pass(r);
        out = testing::internal::GetCapturedStdout();
    });
    auto claimed = claim_task(other, held);
    runner.join();
    ASSERT_TRUE(claimed.ok());
    EXPECT_TRUE(*claimed);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.find(fmt::format("[任务 #{}]", held)), std::string::npos) << out;
    EXPECT_EQ(task(free).status, TaskStatus::Complete);
    EXPECT_EQ(task(held).status, TaskStatus::InProgress);
}

TEST_F(RunnerTest, HeldTaskIsPassedOverAndThePassGoesOn) {
    // Task 1 was reset while another runner's ffmpeg still runs it: Ready,
    // but locked by that runner, which is in no hurry.
    const auto held = add(src("a.mov"));
    const auto second = add(src("b.mov"));
    const auto third = add(src("c.mov"));
    TaskStore other = open();
    auto lock = lock_task(other, held);
    ASSERT_TRUE(lock.ok() && lock->has_value());

    std::string out;
    EXPECT_EQ(pass_beside(out, [&] { lock->reset(); }), 0);
    EXPECT_EQ(out.find(fmt::format("[任务 #{}]", held)), std::string::npos) << out;
    EXPECT_LT(out.find(fmt::format("[完成 #{}]", second)), out.find(fmt::format("[任务 #{}]", third))) << out;
    EXPECT_EQ(task(third).status, TaskStatus::Complete);
    EXPECT_EQ(task(held).status, TaskStatus::Ready);

    lock->reset();
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(task(held).status, TaskStatus::Complete);
}

// A task left InProgress by a runner that was killed while its ffmpeg went
// on: a pass spares it while that ffmpeg holds its lock, and once it has
// ended, the next pass gives the task back and runs it, without another
// opening of the store.
TEST_F(RunnerTest, TaskOfAnOrphanedRunComesBackOnceTheRunHasEnded) {
    const auto orphaned = add(src("a.mov"));
    std::optional<TaskLock> orphan;
    {
        TaskStore killed = open();  // the killed runner's connection, gone with it
        auto lock = lock_task(killed, orphaned);
        ASSERT_TRUE(lock.ok() && lock->has_value());
        ASSERT_TRUE(*claim_task(killed, orphaned));
        ASSERT_TRUE(mark_in_progress(killed, orphaned).ok());
        orphan = std::move(**lock);
    }
    std::string out;
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(task(orphaned).status, TaskStatus::InProgress);

    orphan.reset();  // the orphaned ffmpeg ends
    EXPECT_EQ(pass(out), 0);
    EXPECT_NE(out.find(fmt::format("[完成 #{}]", orphaned)), std::string::npos) << out;
    EXPECT_EQ(task(orphaned).status, TaskStatus::Complete);
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(out, "");
}

TEST_F(RunnerTest, TaskWhoseOutputAnotherRunWritesWaitsForALaterPass) {
    // The same source queued twice to one output: another runner is writing
    // it under one spelling, the task names it under another.
    fs::create_directories(tmp / "out");
    fs::create_symlink(tmp / "out", tmp / "out-link");
    const auto same = add(src("a.mov"), "h264", 0, 1, (tmp / "out-link" / "." / "a.mp4").string());
    const auto free = add(src("b.mov"));
    TaskStore other = open();
    auto writing = lock_output(database_file(other), tmp / "out" / "a.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(writing.ok() && writing->has_value());

    std::string out;
    EXPECT_EQ(pass_beside(out, [&] { writing->reset(); }), 0);
    EXPECT_EQ(out.find(fmt::format("[任务 #{}]", same)), std::string::npos) << out;
    EXPECT_EQ(task(free).status, TaskStatus::Complete);
    const Task waiting = task(same);
    EXPECT_EQ(waiting.status, TaskStatus::Ready);
    EXPECT_FALSE(waiting.started_at.has_value());
    EXPECT_FALSE(fs::exists(home / "locks" / fmt::format("task-{}.lock", same)));  // let go at once

    writing->reset();
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(task(same).status, TaskStatus::Complete);
}

// The runner that leaves a task for later names it and the output that
// another run writes, once however many passes it waits, and the pass has not
// failed for it.
TEST_F(RunnerTest, ATaskLeftForLaterIsNamedOnceWhileItWaits) {
    const auto waiting = add(src("a.mov"));
    const std::string output = (tmp / "out" / "a.mp4").string();
    TaskStore other = open();
    auto writing = lock_output(database_file(other), output, UnlockableOutput::Fail);
    ASSERT_TRUE(writing.ok() && writing->has_value());

    QueueRunner runner{presets, store, caps, stop};
    testing::internal::CaptureStdout();
    const int first = run_queue_pass(runner);
    const int second = run_queue_pass(runner);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(out, fmt::format("[等待 #{}] 输出文件正被另一个转码写入: {}\n", waiting, output));
    EXPECT_EQ(task(waiting).status, TaskStatus::Ready);

    writing->reset();
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(task(waiting).status, TaskStatus::Complete);
}

// The recovery of a pass that finds nothing Ready fails as a read of the queue
// does: said, and the pass fails; the next pass tries again.
TEST_F(RunnerTest, APassWhoseRecoveryFailsSaysSo) {
    const auto orphaned = add(src("a.mov"));
    {
        TaskStore killed = open();
        auto lock = lock_task(killed, orphaned);
        ASSERT_TRUE(lock.ok() && lock->has_value());
        ASSERT_TRUE(*claim_task(killed, orphaned));
    }
    // Another connection keeps the database to itself for writing, past the
    // 5 s that a write waits; reading goes on meanwhile.
    test::RawDb writer(db_file());
    writer.exec("BEGIN IMMEDIATE");
    std::string out;
    EXPECT_EQ(pass(out), 1);
    EXPECT_EQ(out, "[错误] database is locked\n");
    EXPECT_EQ(task(orphaned).status, TaskStatus::InProgress);

    writer.exec("COMMIT");
    EXPECT_EQ(pass(out), 0);
    EXPECT_EQ(task(orphaned).status, TaskStatus::Complete);
}

TEST_F(RunnerTest, FfmpegHoldsTheLocksOfItsRunAndFfprobeNone) {
    const fs::path ffmpeg_fds = tmp / "ffmpeg-fds.txt";
    const fs::path ffprobe_fds = tmp / "ffprobe-fds.txt";
    set("FAKE_FFMPEG_FDS_FILE", ffmpeg_fds.string());
    set("FAKE_FFPROBE_FDS_FILE", ffprobe_fds.string());
    const std::string locks = (home / "locks").string() + "/";
    // An output that exists already is locked by the file too.
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists);
        const auto id = add(src("a.mov"));
        if (exists) write_file(tmp / "out" / "a.mp4", "old");
        std::string out;
        EXPECT_EQ(pass(out), 0);
        const std::string held = read_file(ffmpeg_fds);
        EXPECT_NE(held.find(locks + fmt::format("task-{}.lock\n", id)), std::string::npos) << held;
        EXPECT_NE(held.find(locks + "output-"), std::string::npos) << held;
        EXPECT_EQ(held.find(locks + "file-") != std::string::npos, exists) << held;
        // The task, the output by its name and by its folder, and the file.
        EXPECT_EQ(count_of(held, locks), exists ? 4u : 3u) << held;
        const std::string probe = read_file(ffprobe_fds);
        EXPECT_FALSE(probe.empty());
        EXPECT_EQ(probe.find(locks), std::string::npos) << probe;
        // Released once the outcome is recorded.
        EXPECT_TRUE(fs::is_empty(home / "locks"));
    }
}

TEST_F(RunnerTest, EarlyFailuresLeaveTheStartAndProgressAsTheyWere) {
    // Each case fails before its run: a task that never became InProgress
    // keeps the started_at and progress_pct it had (here those of a task
    // whose earlier run was counted as a retry), and nothing is written.
    struct Case {
        std::string name;
        std::string source;
        std::string preset;
        std::optional<std::string> output;
        std::string message;  // stored; the whole of it, or its start when it ends in "…"
    };
    const std::string db = db_file().string();
    const std::string journal_link = (tmp / "j.mp4").string();
    fs::create_symlink(home / "korvel.db-journal", journal_link);
    const std::vector<Case> cases = {
        {"missing preset", src("a.mov"), "douyin", std::nullopt, "预设不存在: douyin"},
        {"missing source", "/nowhere/x.mov", "h264", std::nullopt, "源文件不存在: /nowhere/x.mov"},
        {"output is the source", src("b.mov"), "h264", src("b.mov"),
         "输出文件与源文件是同一个文件，拒绝覆盖: " + src("b.mov")},
        {"output is the database", src("c.mov"), "h264", db, "输出文件是任务数据库，拒绝覆盖: " + db},
        {"output is its journal", src("c.mov"), "h264", (home / "." / "korvel.db-journal").string(),
         "输出文件是任务数据库，拒绝覆盖: " + (home / "." / "korvel.db-journal").string()},
        {"output links to its journal", src("c.mov"), "h264", journal_link, "输出文件是任务数据库，拒绝覆盖: " + journal_link},
        {"presets do not load", src("c.mov"), "h264", std::nullopt, "预设加载失败: …"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "presets do not load") write_file(presets / "broken.json", "{");
        const auto id = add(c.source, c.preset, 0, 1, c.output);
        {
            test::RawDb raw(db_file());
            raw.exec(fmt::format("UPDATE tasks SET progress_pct=42.5 WHERE id={}", id));
        }
        std::string out;
        EXPECT_EQ(pass(out), 1);
        fs::remove(presets / "broken.json");

        const Task t = task(id);
        EXPECT_EQ(t.status, TaskStatus::Failed);
        EXPECT_FALSE(t.started_at.has_value());
        EXPECT_EQ(t.progress_pct, 42.5);
        ASSERT_TRUE(t.error_msg);
        if (c.message.ends_with("…")) {
            EXPECT_TRUE(t.error_msg->starts_with(c.message.substr(0, c.message.size() - 3))) << *t.error_msg;
        } else {
            EXPECT_EQ(*t.error_msg, c.message);
            EXPECT_NE(out.find("[错误] " + c.message + "\n"), std::string::npos) << out;
        }
        EXPECT_FALSE(fs::exists(args_file));  // ffmpeg never ran
    }
    // The queue itself is whole.
    EXPECT_EQ(read_file(media / "b.mov"), "b");
    auto all = list_tasks(open());
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(all->size(), cases.size());
}

}  // namespace
}  // namespace korvel
