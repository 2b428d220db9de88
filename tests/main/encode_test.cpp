// The encode command, run as the real program: against the stand-in ffmpeg
// where a failure or a stream must be chosen, and against the real one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "store/store_fixture.h"
#include "store/task_lock.h"
#include "support/background.h"
#include "support/seccomp.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::RunOptions;
using test::RunOutput;
using test::TempDir;
using test::write_file;

const std::string usage_error = "[错误] encode 需要 <input> 和 --preset <id>\n";

// A working folder (the presets folder is made in it) holding a source file,
// and a folder first on PATH with the stand-in ffmpeg and a stand-in ffprobe
// that reports a duration of 10 s.
class EncodeCommand : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path work = tmp / "work";
    fs::path bin = tmp / "bin";
    RunOptions options;

    void SetUp() override {
        fs::create_directories(work);
        fs::create_directories(bin);
        fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", bin / "ffmpeg");
        fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", bin / "ffprobe");
        write_file(work / "in.mp4", "source bytes");
        write_file(tmp / "probe.json", R"({"format":{"duration":"10.0","format_name":"mov"},"streams":[]})");
        options.cwd = work;
        options.env["PATH"] = bin.string() + ":" + env_var("PATH").value_or("/usr/bin:/bin");
        options.env["KORVEL_HOME"] = (tmp / "home").string();
        options.env["FAKE_FFPROBE_REPORT"] = (tmp / "probe.json").string();
        options.env["FAKE_FFMPEG_ARGS_FILE"] = (tmp / "ffmpeg_args").string();
    }

    void stream(const std::string& text) {
        write_file(tmp / "stream", text);
        options.env["FAKE_FFMPEG_PROGRESS"] = (tmp / "stream").string();
    }

    RunOutput encode(const std::vector<std::string>& args) {
        std::vector<std::string> all{"encode"};
        all.insert(all.end(), args.begin(), args.end());
        return test::run_korvel(all, options);
    }

    bool ffmpeg_transcoded() const { return fs::exists(tmp / "ffmpeg_args"); }

    // The encode started in a process group of its own, with the fixture's
    // environment, its output going to `log`.
    std::unique_ptr<test::Background> encode_in_background(const std::vector<std::string>& args,
                                                           const fs::path& log) {
        if (env_.empty()) {
            for (const auto& [name, value] : options.env)
                env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
        }
        std::vector<std::string> argv{KORVEL_BIN, "encode"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<test::Background>(argv, log, work);
    }

    std::vector<std::unique_ptr<test::ScopedEnv>> env_;

    static std::string banner(const std::string& output) {
        return "=== Korvel转码开始 ===\n"
               "输入:   in.mp4\n"
               "输出:   " +
               output +
               "\n"
               "预设:   bili-hd (B站横屏高清 16:9 1920x1080 H.264 10-15Mbps)\n";
    }
};

TEST_F(EncodeCommand, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"in.mp4"},
        {"in.mp4", "--preset"},
        {"in.mp4", "--preset", "bili-hd", "--preset"},
        {"-in.mp4", "--preset", "bili-hd"},
        {"--preset=bili-hd", "--output", "out.mp4"},
    };
    for (const auto& args : cases) {
        const RunOutput r = encode(args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, usage_error) << ::testing::PrintToString(args);
    }
    EXPECT_FALSE(fs::exists(work / "presets"));
}

TEST_F(EncodeCommand, MissingSourceEndsBeforeThePresetsAreLoaded) {
    for (const std::string input : {"", "missing.mp4", "no/such/dir/in.mp4"}) {
        const RunOutput r = encode({input, "--preset", "bili-hd"});
        EXPECT_EQ(r.status, 2) << input;
        EXPECT_EQ(r.out, "[错误] 输入文件不存在: " + input + "\n");
    }
    EXPECT_FALSE(fs::exists(work / "presets"));
}

TEST_F(EncodeCommand, PresetErrors) {
    RunOutput r = encode({"in.mp4", "--preset", "Bili-HD"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "[错误] 预设未找到: Bili-HD\n");
    // The built-in preset files were written first.
    EXPECT_TRUE(fs::exists(work / "presets" / "bili-hd.json"));

    write_file(work / "presets" / "broken.json", "{");
    r = encode({"in.mp4", "--preset", "bili-hd"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.starts_with("[错误] ")) << r.out;
    EXPECT_FALSE(ffmpeg_transcoded());
}

TEST_F(EncodeCommand, OutputThatIsTheSourceItselfIsRefused) {
    fs::create_hard_link(work / "in.mp4", work / "hard.mp4");
    fs::create_symlink("in.mp4", work / "soft.mp4");
    for (const std::string& output :
         std::vector<std::string>{"in.mp4", "./in.mp4", (work / "in.mp4").string(), "hard.mp4", "soft.mp4"}) {
        const RunOutput r = encode({"in.mp4", "--preset", "bili-hd", "--output", output});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.out, "[错误] 输出文件与输入文件是同一个文件: " + output + "\n");
    }
    EXPECT_FALSE(ffmpeg_transcoded());
    EXPECT_EQ(read_file(work / "in.mp4"), "source bytes");
}

TEST_F(EncodeCommand, OutputThatIsTheDatabaseIsRefused) {
    const fs::path home = tmp / "home";
    // A link to the journal, which exists only while the store writes.
    fs::create_symlink(home / "korvel.db-journal", work / "j.mp4");
    // Before the database exists and after, under any of SQLite's names.
    for (const bool exists : {false, true}) {
        if (exists) {
            ASSERT_EQ(test::run_korvel({"queue", "list"}, options).status, 0);
        }
        for (const fs::path& output :
             {home / "korvel.db", home / "." / "korvel.db-journal", home / "korvel.db-wal", fs::path("j.mp4")}) {
            const RunOutput r = encode({"in.mp4", "--preset", "bili-hd", "--output", output.string()});
            EXPECT_EQ(r.status, 1) << output;
            EXPECT_EQ(r.out, "[错误] 输出文件是任务数据库: " + output.string() + "\n");
        }
        EXPECT_EQ(fs::exists(home / "korvel.db"), exists);
    }
    EXPECT_FALSE(ffmpeg_transcoded());
    EXPECT_EQ(test::run_korvel({"queue", "list"}, options).status, 0);
}

TEST_F(EncodeCommand, OutputThatAnotherRunWritesIsRefused) {
    auto writing = lock_output(tmp / "home" / "korvel.db", work / "out" / "clip.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(writing.ok() && writing->has_value());
    const RunOutput r = encode({"in.mp4", "--preset", "bili-hd", "--output", "out/./clip.mp4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[错误] 输出文件正被另一个转码写入: out/./clip.mp4\n");
    EXPECT_FALSE(ffmpeg_transcoded());

    // Once the other run is done, the encode writes it, holding the lock in
    // its ffmpeg as well.
    writing->reset();
    options.env["FAKE_FFMPEG_FDS_FILE"] = (tmp / "fds").string();
    EXPECT_EQ(encode({"in.mp4", "--preset", "bili-hd", "--output", "out/./clip.mp4"}).status, 0);
    EXPECT_NE(read_file(tmp / "fds").find((tmp / "home" / "locks" / "output-").string()), std::string::npos);
}

// korvel.db in the data directory is a link to a database on another disk.
// A runner knows the database by the name SQLite resolved, an encode by the
// data directory's: each keeps the other off the output it writes.
TEST_F(EncodeCommand, ALinkedDatabaseKeepsOneSetOfOutputLocks) {
    const fs::path home = tmp / "home";
    const fs::path disk = tmp / "disk";
    RunOptions real = options;
    real.env["KORVEL_HOME"] = disk.string();
    ASSERT_EQ(test::run_korvel({"queue", "list"}, real).status, 0);
    fs::create_directories(home);
    fs::create_symlink(disk / "korvel.db", home / "korvel.db");
    const std::string output = (work / "out" / "clip.mp4").string();

    {
        auto running = lock_output(disk / "korvel.db", output, UnlockableOutput::Fail);  // as the runner
        ASSERT_TRUE(running.ok() && running->has_value());
        const RunOutput r = encode({"in.mp4", "--preset", "bili-hd", "--output", output});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "[错误] 输出文件正被另一个转码写入: " + output + "\n");
    }
    // The runner below takes the real folder as its data directory.
    ASSERT_EQ(test::run_korvel({"enqueue", "in.mp4", "--preset", "bili-hd", "--output", output}, real).status, 0);
    {
        auto encoding = lock_output(home / "korvel.db", output, UnlockableOutput::Fail);  // as the encode
        ASSERT_TRUE(encoding.ok() && encoding->has_value());
        const RunOutput r = test::run_korvel({"run", "--once"}, real);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("[等待 #1] 输出文件正被另一个转码写入: " + output + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(test::RawDb(disk / "korvel.db").value("SELECT status FROM tasks WHERE id=1"), "Ready");
    }
    EXPECT_FALSE(ffmpeg_transcoded());
}

TEST_F(EncodeCommand, SoftwareRunWithDetailedProgress) {
    options.env["FAKE_FFMPEG_ENCODERS"] = "libx264 libx265";
    options.env["FAKE_FFMPEG_OUTPUT_BYTES"] = "10485760";
    stream("frame=75\nfps=30.0\nout_time_us=2500000\nspeed=1.25x\nprogress=continue\n"
           "frame=300\nfps=29.97\nout_time_us=10500000\nspeed=1.5x\nprogress=end\n");
    // --preset=... and stray words: the first free word is the input.
    const RunOutput r = encode({"--preset=bili-hd", "in.mp4", "b.mp4", "--verbose", "--output=sub/dir/out.mp4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner("sub/dir/out.mp4") +
                         "硬件:   NVENC(h264/hevc)=✗/✗ QSV=✗/✗ AMF=✗/✗ 软件x264=✓ x265=✓\n"
                         "Encoder: libx264 (hw=false)\n"
                         "\r[pct]  25.00% | t=   2.50s | frame=    75 | fps=  30.0 | speed= 1.25x   "
                         "\r[pct] 100.00% | t=  10.50s | frame=   300 | fps=  30.0 | speed= 1.50x   \n"
                         "=== 完成 ===  10.00 MB, 30.0 fps\n");
    EXPECT_NE(read_file(tmp / "ffmpeg_args").find("-c:v\nlibx264\n"), std::string::npos);
}

TEST_F(EncodeCommand, ProbeAndEncoderListingRunAtOnceAndTheirLinesKeepTheirOrder) {
    // The probe ends only once the listing has started: were they run one
    // after the other, the probe would wait for good.
    options.env["FAKE_FFMPEG_LISTING_MARK"] = (tmp / "listing-started").string();
    options.env["FAKE_FFPROBE_WAIT_FILE"] = (tmp / "listing-started").string();
    options.env["FAKE_FFPROBE_STDERR"] = "moov atom not found";
    options.env["FAKE_FFPROBE_EXIT"] = "1";
    options.env["FAKE_FFMPEG_ENCODERS"] = "libx264";
    options.env["FAKE_FFMPEG_BLOCKS"] = "1";
    options.timeout_sec = 60;
    const RunOutput r = encode({"in.mp4", "--preset", "bili-hd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[警告] ffprobe 探测失败: ffprobe 探测失败: moov atom not found\n" + banner("in_bili-hd.mp4") +
                         "硬件:   NVENC(h264/hevc)=✗/✗ QSV=✗/✗ AMF=✗/✗ 软件x264=✓ x265=✗\n"
                         "Encoder: libx264 (hw=false)\n"
                         "\r[pct]   ?   | t=   1.00s | frame=    25 | fps=  25.0 | speed= 1.00x   \n"
                         "=== 完成 ===  0.00 MB, 25.0 fps\n");
}

// The output's folder comes into being between the output's lock and the
// run's making of the folder, as the folder of another run that locked its
// output there under the folder's first name (it was renamed into place):
// the output is that run's. The encode refuses it, a runner leaves its task
// Ready for a later pass; neither waits for the other run. The folder is
// made this way, in the very moment, while the command's mkdir is held.
TEST_F(EncodeCommand, OutputWhoseFolderAnotherRunTookMeanwhileIsLeftToIt) {
    const fs::path db = tmp / "home" / "korvel.db";
    const fs::path output = work / "out" / "new" / "clip.mp4";
    fs::create_directories(work / "out");
    // The runner gives the task back at once: while it runs the next task,
    // the first is Ready again.
    const fs::path next_folder = work / "out" / "next";
    for (const fs::path& out : {output, next_folder / "clip.mp4"}) {
        ASSERT_EQ(test::run_korvel({"enqueue", "in.mp4", "--preset", "bili-hd", "--output", out.string()}, options)
                      .status,
                  0);
    }
    struct Case {
        std::vector<std::string> args;
        std::string refused;  // what the command prints of it
    };
    const Case cases[] = {
        {{"encode", "in.mp4", "--preset", "bili-hd", "--output", output.string()},
         "1 [错误] 输出文件正被另一个转码写入: " + output.string() + "\n"},
        {{"run", "--once"}, "0 "},
    };
    const std::string waiting = "[等待 #1] 输出文件正被另一个转码写入: " + output.string() + "\n";
    if (const auto why = test::seccomp_unavailable()) GTEST_SKIP() << *why;
    // Machines without mkdir make every folder with mkdirat.
    std::vector<test::SyscallRule> mkdirs = {{SYS_mkdirat}};
#ifdef SYS_mkdir
    mkdirs.push_back({SYS_mkdir});
#endif
    test::RawDb raw(db);
    const std::string row = "SELECT status || ' ' || ifnull(started_at, '-') FROM tasks WHERE id=1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fs::remove_all(work / "out" / "new");
        std::optional<OutputLock> other;
        std::string first_meanwhile;
        const auto made = test::run_filtered(
            mkdirs,
            [&] {
                const RunOutput r = test::run_korvel(c.args, options);
                return std::to_string(r.status) + " " + r.out;
            },
            [&](const test::HeldCall& call) {
                const std::string folder = call.string_arg(call.number == SYS_mkdirat ? 1 : 0);
                if (other && folder == next_folder.string()) first_meanwhile = raw.value(row);
                if (other || folder != (work / "out" / "new").string()) return;
                fs::create_directories(work / "out" / "staging");
                auto taken = lock_output(db, work / "out" / "staging" / "clip.mp4", UnlockableOutput::Fail);
                ASSERT_TRUE(taken.ok() && taken->has_value());
                other = std::move(*taken);
                fs::rename(work / "out" / "staging", work / "out" / "new");
            });
        ASSERT_TRUE(made) << "the command did not end";
        ASSERT_TRUE(other) << "the output's folder was not made";
        // The runner prints the task's opening lines, and nothing of a run.
        EXPECT_TRUE(c.args[0] == "encode" ? *made == c.refused : made->starts_with(c.refused)) << *made;
        EXPECT_EQ(made->find("[完成 #1]"), std::string::npos) << *made;
        if (c.args[0] == "run") {
            EXPECT_NE(made->find(output.string() + "\n" + waiting), std::string::npos) << *made;
            EXPECT_EQ(first_meanwhile, "Ready -");
        }
        EXPECT_EQ(raw.value(row), "Ready -");
        EXPECT_FALSE(ffmpeg_transcoded() && read_file(tmp / "ffmpeg_args").find(output.string()) != std::string::npos);
    }
    // Once the other run is done, both write it.
    for (const Case& c : cases) {
        EXPECT_EQ(test::run_korvel(c.args, options).status, 0) << c.args[0];
    }
    EXPECT_EQ(raw.value(row).substr(0, 9), "Complete ");
}

TEST_F(EncodeCommand, RefusedOutputEndsTheEncoderListingUnread) {
    // The listing starts and then never ends by itself; the probe ends once
    // it has started, so it is running when the output is refused.
    options.env["FAKE_FFMPEG_LISTING_MARK"] = (tmp / "listing-started").string();
    options.env["FAKE_FFMPEG_LISTING_WAIT"] = (tmp / "never").string();
    options.env["FAKE_FFPROBE_WAIT_FILE"] = (tmp / "listing-started").string();
    const std::string db = (tmp / "home" / "korvel.db").string();
    auto writing = lock_output(db, work / "busy.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(writing.ok() && writing->has_value());
    const struct {
        std::string output;
        std::string line;
    } cases[] = {
        {"in.mp4", "[错误] 输出文件与输入文件是同一个文件: in.mp4\n"},
        {db, "[错误] 输出文件是任务数据库: " + db + "\n"},
        {"busy.mp4", "[错误] 输出文件正被另一个转码写入: busy.mp4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        fs::remove(tmp / "listing-started");
        const fs::path log = tmp / "refused.log";
        fs::remove(log);
        auto korvel = encode_in_background({"in.mp4", "--preset", "bili-hd", "--output", c.output}, log);
        // Not held up by the listing, which would never end.
        EXPECT_EQ(korvel->wait(60s), 1);
        EXPECT_EQ(read_file(log), c.line);
        // The stand-in's own short sleeps may outlast it for a moment.
        EXPECT_TRUE(test::wait_until([&] { return !korvel->group_alive(); }, 30s))
            << "the encoder listing outlived the encode";
    }
    EXPECT_FALSE(ffmpeg_transcoded());
}

TEST_F(EncodeCommand, ToldToEndWhileProbeAndListingRunEndsThemBoth) {
    options.env["FAKE_FFPROBE_MARK"] = (tmp / "probe-started").string();
    options.env["FAKE_FFPROBE_WAIT_FILE"] = (tmp / "never").string();
    options.env["FAKE_FFMPEG_LISTING_MARK"] = (tmp / "listing-started").string();
    options.env["FAKE_FFMPEG_LISTING_WAIT"] = (tmp / "never").string();
    const fs::path log = tmp / "ended.log";
    auto korvel = encode_in_background({"in.mp4", "--preset", "bili-hd"}, log);
    ASSERT_TRUE(test::wait_until(
        [&] { return fs::exists(tmp / "probe-started") && fs::exists(tmp / "listing-started"); }, 60s));
    korvel->signal_leader(SIGTERM);
    korvel->wait(60s);
    EXPECT_EQ(korvel->end_signal(), SIGTERM);
    EXPECT_TRUE(test::wait_until([&] { return !korvel->group_alive(); }, 30s))
        << "ffprobe or the listing outlived the encode";
    EXPECT_EQ(read_file(log), "");
}

TEST_F(EncodeCommand, NonFiniteFpsAndSpeedStayRightAligned) {
    options.env["FAKE_FFMPEG_ENCODERS"] = "libx264";
    stream("frame=3\nfps=-inf\nout_time_us=1000000\nspeed=nanx\nprogress=end\n");
    const RunOutput r = encode({"in.mp4", "--preset", "bili-hd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\r[pct]  10.00% | t=   1.00s | frame=     3 | fps=  -inf | speed=  nanx   \n"),
              std::string::npos)
        << r.out;
}

TEST_F(EncodeCommand, HardwareFailureFallsBackToSoftware) {
    options.env["FAKE_FFMPEG_ENCODERS"] = "h264_nvenc libx264";
    options.env["FAKE_FFMPEG_FAIL_ENCODER"] = "h264_nvenc";
    options.env["FAKE_FFMPEG_BLOCKS"] = "2";
    options.env["FAKE_FFPROBE_EXIT"] = "1";  // the probe fails: no duration
    const RunOutput r = encode({"in.mp4", "--preset", "bili-hd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[警告] ffprobe 探测失败: ffprobe 探测失败: \n" + banner("in_bili-hd.mp4") +
                         "硬件:   NVENC(h264/hevc)=✓/✗ QSV=✗/✗ AMF=✗/✗ 软件x264=✓ x265=✗\n"
                         "Encoder: h264_nvenc (hw=true)\n"
                         "\n"
                         "[降级] 硬件失败，回落 libx264 重跑\n"
                         "\r[pct]   0.00% | speed= 1.00x   \r[pct]   0.00% | speed= 1.00x   \n"
                         "=== 完成（软件降级）===\n");
    // The rerun used the fallback without the hardware arguments.
    const std::string args = read_file(tmp / "ffmpeg_args");
    EXPECT_NE(args.find("-c:v\nlibx264\n-b:v\n12M\n"), std::string::npos) << args;
}

TEST_F(EncodeCommand, FailuresWithoutRerun) {
    struct Case {
        const char* name;
        const char* encoders;
        const char* stderr_text;
        std::string last_line;
    };
    const Case cases[] = {
        {"hardware failure without a known signature", "h264_nvenc libx264", "some other trouble",
         "=== 失败 === FFmpeg 运行失败 (exit=Some(1)): some other trouble\n"},
        {"software choice with a hardware signature", "libx264", "No capable devices",
         "=== 失败 === FFmpeg 运行失败 (exit=Some(1)): No capable devices\n"},
    };
    for (const auto& c : cases) {
        options.env["FAKE_FFMPEG_ENCODERS"] = c.encoders;
        options.env["FAKE_FFMPEG_STDERR"] = c.stderr_text;
        options.env["FAKE_FFMPEG_EXIT"] = "1";
        options.env["FAKE_FFMPEG_BLOCKS"] = "1";
        const RunOutput r = encode({"in.mp4", "--preset", "bili-hd"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(r.out.ends_with("speed= 1.00x   \n" + c.last_line)) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find("[降级]"), std::string::npos) << c.name;
    }

    // A rerun that fails reports its own error, not the first one.
    options.env["FAKE_FFMPEG_ENCODERS"] = "h264_nvenc libx264";
    options.env["FAKE_FFMPEG_FAIL_ENCODER"] = "h264_nvenc";
    options.env["FAKE_FFMPEG_STDERR"] = "Unknown encoder 'libx264'";
    const RunOutput r = encode({"in.mp4", "--preset", "bili-hd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("[降级] 硬件失败，回落 libx264 重跑\n"
                                "\r[pct]  10.00% | speed= 1.00x   \n"
                                "=== 失败 === 编码器不可用: Unknown encoder 'libx264'\n"))
        << r.out;
}

TEST_F(EncodeCommand, MissingFfmpeg) {
    fs::remove(bin / "ffmpeg");
    fs::remove(bin / "ffprobe");
    options.env["PATH"] = bin.string();
    const RunOutput r = encode({"in.mp4", "--preset", "bili-hd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[警告] ffprobe 探测失败: 系统中找不到 ffprobe（请确认 FFmpeg 在 PATH 中）\n" +
                         banner("in_bili-hd.mp4") +
                         "硬件:   NVENC(h264/hevc)=✗/✗ QSV=✗/✗ AMF=✗/✗ 软件x264=✗ x265=✗\n"
                         "Encoder: libx264 (hw=false)\n"
                         "\n"
                         "=== 失败 === 系统中找不到 ffmpeg（请确认 FFmpeg 在 PATH 中）\n");
}

// ---- the real ffmpeg ----

TEST(EncodeRealFfmpeg, SoftwarePresetAndHardwareWishWithFallback) {
    TempDir tmp;
    ASSERT_TRUE(test::make_clip(tmp / "clip.mp4", 2.0));
    fs::create_directories(tmp / "presets");
    write_file(tmp / "presets" / "tiny.json", R"({
  "name": "tiny",
  "description": "small test encode",
  "category": "test",
  "container": "mp4",
  "video": {"codec": "libx264", "width": 160, "height": 120, "bitrate": null, "crf": 30, "fps": null,
            "preset": "ultrafast", "pix_fmt": "yuv420p"},
  "audio": {"codec": "aac", "bitrate": "64k", "samplerate": null, "channels": null},
  "filters": [],
  "extra_args": [],
  "hw_accel": "off"
})");
    RunOptions options;
    options.cwd = tmp.path();
    options.env["KORVEL_HOME"] = (tmp / "home").string();

    RunOutput r = test::run_korvel({"encode", "clip.mp4", "--preset", "tiny"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Encoder:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r[pct] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n=== 完成 ===  "), std::string::npos) << r.out;
    EXPECT_GT(fs::file_size(tmp / "clip_tiny.mp4"), 0u);

    // The built-in presets wish for hardware; without a device here the
    // hardware encoder fails and the software rerun must succeed.
    r = test::run_korvel({"encode", "clip.mp4", "--preset", "wechat-attach", "--output", "out/hw.mp4"}, options);
    if (r.out.find("Encoder: libx264 (hw=false)") != std::string::npos) GTEST_SKIP() << "no hardware encoder listed";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(hw=true)\n\n[降级] 硬件失败，回落 libx264 重跑\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n=== 完成（软件降级）===\n")) << r.out;
    EXPECT_GT(fs::file_size(tmp / "out" / "hw.mp4"), 0u);
}

}  // namespace
}  // namespace korvel
