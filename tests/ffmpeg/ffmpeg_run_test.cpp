/*
 * Tests the progress-line parser, the percentage and error-text helpers, and supervised ffmpeg
 * runs. Parser cases feed one line into a primed ProgressSample and compare the whole sample. The
 * FakeRun fixture links fake_ffmpeg.sh as ffmpeg first on PATH and steers it through environment
 * variables held in ScopedEnv objects. Runs go through supervise_ffmpeg or run_ffmpeg_brief, which
 * report each closed progress block through a callback and read the shared stop flag. The stop
 * tests use a second thread to set that flag at a fixed point, and the last test encodes a real
 * clip with the installed ffmpeg.
 */
#include "ffmpeg/ffmpeg_run.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <list>
#include <thread>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/utf8.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// ---- the progress stream ----

TEST(ParseProgressLine, Table) {
    // Every case starts from a sample whose fields are all 7, so that a
    // field set to 0 and a field left alone can be told apart.
    const ProgressSample primed{7, 7, 7, 7, 7, 7, false};
    // Copies the primed sample and applies one change, so each expected value differs from primed
    // only in the field the line should touch.
    auto with = [&](auto change) {
        ProgressSample s = primed;
        change(s);
        return s;
    };
    struct Case {
        const char* line;
        ProgressSample expected;
    };
    // The table shows these rules. A malformed or out-of-range value resets its field to 0 rather
    // than leaving it: "+-5", "5=6", INT64_MAX+1 for out_time_us, -1 for the unsigned frame, and
    // hex or a space after "=". Keys match case-sensitively, so "FPS=25" leaves the sample
    // untouched. The line itself is trimmed of surrounding whitespace. Bitrate and speed take the
    // leading number and drop what follows it. Only "progress=end", in lower case, sets ended.
    const Case cases[] = {
        {"out_time_us=2500000\n", with([](auto& s) { s.out_time_us = 2500000; })},
        {"out_time_us=-9000", with([](auto& s) { s.out_time_us = -9000; })},
        {"out_time_us=+12", with([](auto& s) { s.out_time_us = 12; })},
        {"out_time_us=N/A", with([](auto& s) { s.out_time_us = 0; })},
        {"out_time_us=-", with([](auto& s) { s.out_time_us = 0; })},
        {"out_time_us=+-5", with([](auto& s) { s.out_time_us = 0; })},
        {"out_time_us=9223372036854775808", with([](auto& s) { s.out_time_us = 0; })},
        {"out_time_us=5=6", with([](auto& s) { s.out_time_us = 0; })},
        {"out_time=00:00:05.000000", primed},
        {" \tframe=75\r\n", with([](auto& s) { s.frame = 75; })},
        {"frame=-1", with([](auto& s) { s.frame = 0; })},
        {"frame=18446744073709551615", with([](auto& s) { s.frame = UINT64_MAX; })},
        {"fps=29.97", with([](auto& s) { s.fps = 29.97; })},
        {"fps=N/A", with([](auto& s) { s.fps = 0; })},
        {"fps=+3", with([](auto& s) { s.fps = 3; })},
        {"fps=-2.5e1", with([](auto& s) { s.fps = -25; })},
        {"fps=.5", with([](auto& s) { s.fps = 0.5; })},
        {"fps=5.", with([](auto& s) { s.fps = 5; })},
        {"fps=.", with([](auto& s) { s.fps = 0; })},
        {"fps=1e", with([](auto& s) { s.fps = 0; })},
        {"fps=0x10", with([](auto& s) { s.fps = 0; })},
        {"fps= 25", with([](auto& s) { s.fps = 0; })},
        {"fps=Infinity", with([](auto& s) { s.fps = HUGE_VAL; })},
        {"FPS=25", primed},
        {"bitrate=  857.3kbits/s", with([](auto& s) { s.bitrate_kbps = 857.3; })},
        {"bitrate=1.5kbits/skbits/s", with([](auto& s) { s.bitrate_kbps = 1.5; })},
        {"bitrate=N/A", with([](auto& s) { s.bitrate_kbps = 0; })},
        {"speed=1.25x", with([](auto& s) { s.speed = 1.25; })},
        {"speed=2xx", with([](auto& s) { s.speed = 2; })},
        {"speed=N/A", with([](auto& s) { s.speed = 0; })},
        {"speed= 1.25x", with([](auto& s) { s.speed = 0; })},
        {"total_size=+42", with([](auto& s) { s.total_size = 42; })},
        {"progress=continue", primed},
        {"progress=END", primed},
        {"progress=end", with([](auto& s) { s.ended = true; })},
        {"  progress=end  \n", with([](auto& s) { s.ended = true; })},
        {"a line without an equals sign", primed},
        {"", primed},
    };
    for (const auto& c : cases) {
        // A fresh primed copy per case keeps one case's result out of the next.
        ProgressSample s = primed;
        parse_progress_line(c.line, s);
        EXPECT_EQ(s, c.expected) << '"' << c.line << '"';
    }

    ProgressSample s = primed;
    // NaN never compares equal, so EXPECT_EQ on the whole sample could not pass; it is checked on
    // its own with isnan.
    parse_progress_line("fps=nan", s);
    EXPECT_TRUE(std::isnan(s.fps));

    // Beyond the range of a double, the digits decide, not the exponent's sign.
    parse_progress_line("fps=0." + std::string(399, '0') + "1e5", s);
    // Worked: 1e-400 times 1e5 is about 1e-395, still below the smallest double, so the result is
    // 0 even though the exponent is positive.
    EXPECT_EQ(s.fps, 0.0);
    parse_progress_line("speed=1" + std::string(400, '0') + "e-10x", s);
    // Worked: 1e400 times 1e-10 is 1e390, above the largest double, so the result is HUGE_VAL even
    // though the exponent is negative.
    EXPECT_EQ(s.speed, HUGE_VAL);
}

TEST(ProgressPercent, ClampedAndZeroWithoutDuration) {
    // The percentage is out_time over the total times 100, here 2500000 / 10000000 = 25. It is
    // clamped to 0..100 and is 0 whenever the total is zero or negative.
    EXPECT_DOUBLE_EQ(progress_percent(2500000, 10000000), 25.0);
    EXPECT_DOUBLE_EQ(progress_percent(20, 10), 100.0);
    EXPECT_DOUBLE_EQ(progress_percent(-9000, 10), 0.0);
    EXPECT_DOUBLE_EQ(progress_percent(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(progress_percent(5, -1), 0.0);
}

TEST(AppendErrorText, KeepsATailOnACharacterBoundary) {
    std::string text;
    append_error_text(text, "bad \xff byte\n");
    // The lone 0xFF byte is not valid UTF-8 and becomes U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(text, "bad \xEF\xBF\xBD byte\n");

    // Up to the limit everything stays.
    text.assign(kErrorTextLimit - 1, 'a');
    append_error_text(text, "b");
    EXPECT_EQ(text.size(), kErrorTextLimit);

    // Past it, the last 64 KiB remain, moved forward out of a character:
    // "界" is three bytes, so a cut at a fixed byte count lands inside one.
    std::string chinese;
    while (chinese.size() + 3 <= kErrorTextLimit) chinese += "界";
    text.clear();
    append_error_text(text, chinese);
    // These two bytes push the text past the limit, which triggers the trim. Moving the cut
    // forward out of a partial three-byte character drops at most two bytes, hence the lower bound
    // of kErrorTextKeep - 2.
    append_error_text(text, "x\n");
    EXPECT_LE(text.size(), kErrorTextKeep);
    EXPECT_GE(text.size(), kErrorTextKeep - 2);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_TRUE(text.starts_with("界"));
    EXPECT_TRUE(text.ends_with("界x\n"));
}

// ---- runs of the fake ffmpeg ----

// The fake ffmpeg first on PATH, a data directory with one task, and the
// fake's behaviour set through its environment variables.
class FakeRun : public ::testing::Test {
protected:
    TempDir tmp;
    // Puts the fixture's bin folder ahead of the inherited PATH, with a default when PATH is
    // unset.
    ScopedEnv path{"PATH", (tmp / "bin").string() + ":" + env_var("PATH").value_or("/usr/bin:/bin")};
    // A std::list keeps each ScopedEnv at a fixed address as more are added; vars.clear() drops
    // every variable set so far.
    std::list<ScopedEnv> vars;
    std::atomic<bool> stop{false};
    Preset preset = simple_preset();
    fs::path input = tmp / "in.mp4";
    fs::path output = tmp / "out.mp4";

    void SetUp() override {
        fs::create_directories(tmp / "bin");
        fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", tmp / "bin" / "ffmpeg");
        test::write_file(input, "not really a video");
    }

    static Preset simple_preset() {
        Preset p;
        p.name = "t";
        p.video = VideoSpec{};
        p.video->codec = "libx264";
        return p;
    }

    void set(const std::string& name, const std::string& value) { vars.emplace_back(name, value); }

    // A scripted progress stream.
    void stream(const std::string& text) {
        test::write_file(tmp / "stream", text);
        set("FAKE_FFMPEG_PROGRESS", (tmp / "stream").string());
    }

    Result<RunResult, EngineError> run(const BlockReport& report = [](const ProgressSample&) {}) {
        return supervise_ffmpeg(input, output, preset, std::nullopt, stop, report);
    }

    static std::string message(const Result<RunResult, EngineError>& r) {
        return r.ok() ? std::string("success") : engine_error_message(r.error());
    }
};

TEST_F(FakeRun, BriefLine) {
    set("FAKE_FFMPEG_BLOCKS", "2");
    testing::internal::CaptureStdout();
    // The last argument is the total in microseconds. The printed 25% and 50% against 4000000
    // correspond to out_time_us of 1000000 and 2000000.
    auto r = run_ffmpeg_brief(input, output, preset, std::nullopt, stop, 4000000);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok()) << message(r);
    // Each block rewrites the same terminal line with a leading carriage return and no line feed.
    EXPECT_EQ(printed, "\r[pct]  25.00% | speed= 1.00x   \r[pct]  50.00% | speed= 1.00x   ");
}

TEST_F(FakeRun, NonFiniteFpsAndSpeedStayRightAligned) {
    stream("fps=inf\nspeed=nanx\nout_time_us=1000000\nprogress=end\n");

    testing::internal::CaptureStdout();
    ASSERT_TRUE(run_ffmpeg_brief(input, output, preset, std::nullopt, stop, 4000000).ok());
    const std::string printed = testing::internal::GetCapturedStdout();
    // Only the end block prints. Its 25% comes from 1000000 / 4000000, and the NaN speed is padded
    // to the same width as a number.
    EXPECT_EQ(printed, "\r[pct]  25.00% | speed=  nanx   ");
}

TEST_F(FakeRun, StreamShapes) {
    struct Case {
        const char* name;
        std::string stream;
        int blocks;        // reports made
        double fps;        // of the result
        double speed;
    };
    // A block closes on a "progress=" line, and the result keeps the last closed block's values.
    // Here speed stays 0 in the end-block and bad-UTF-8 cases because no closed block set it. The
    // trailing "fps=13" never closes.
    const Case cases[] = {
        {"no block closed", "frame=1\nfps=30\nspeed=2x\n", 0, 0, 0},
        {"values of the last closed block, not of later lines", "fps=30\nspeed=2x\nprogress=continue\nfps=40\n", 1,
         30, 2},
        {"nothing after the end block is read",
         "fps=30\nprogress=end\nfps=99\nspeed=9x\nprogress=continue\n", 1, 30, 0},
        {"a line that is not UTF-8 ends the loop", "fps=30\nprogress=continue\n\xff\xfe\nfps=40\nprogress=end\n", 1,
         30, 0},
        {"a stream that ends without an end block", "fps=12\nspeed=0.5x\nprogress=continue\nfps=13", 1, 12, 0.5},
    };
    for (const auto& c : cases) {
        vars.clear();
        stream(c.stream);
        // More standard output than a pipe holds follows what the run reads.
        set("FAKE_FFMPEG_STDOUT_FLOOD", "1048576");
        int blocks = 0;
        auto r = run([&](const ProgressSample&) { ++blocks; });
        ASSERT_TRUE(r.ok()) << c.name << ": " << message(r);
        EXPECT_EQ(blocks, c.blocks) << c.name;
        EXPECT_DOUBLE_EQ(r->fps, c.fps) << c.name;
        EXPECT_DOUBLE_EQ(r->speed, c.speed) << c.name;
    }
}

TEST_F(FakeRun, FailuresAreClassifiedFromStandardError) {
    set("FAKE_FFMPEG_BLOCKS", "1");
    set("FAKE_FFMPEG_STDERR", "\n  [libx264] Unknown encoder 'x'\nsecond line  \n");
    set("FAKE_FFMPEG_EXIT", "3");
    auto r = run();
    ASSERT_FALSE(r.ok());
    // The classification finds the "Unknown encoder" signature. The stored text loses the blank
    // first line and the outer whitespace.
    EXPECT_EQ(r.error(), (EngineError{EngineErrorKind::EncoderUnavailable,
                                      "[libx264] Unknown encoder 'x'\nsecond line", std::nullopt, {}}));

    vars.clear();
    set("FAKE_FFMPEG_EXIT", "1");
    r = run();
    ASSERT_FALSE(r.ok());
    // With exit 1 and nothing on standard error, the message carries an empty text.
    EXPECT_EQ(message(r), "FFmpeg 运行失败 (exit=Some(1)): ");
}

TEST_F(FakeRun, FloodOfStandardErrorKeepsOnlyItsTail) {
    // The early signature is drowned by the flood; only the tail is classified.
    set("FAKE_FFMPEG_STDERR", "in.mp4: No such file or directory\n");
    set("FAKE_FFMPEG_STDERR_FLOOD", "400000");
    set("FAKE_FFMPEG_STDERR_TAIL", "last words\n");
    set("FAKE_FFMPEG_BLOCKS", "2");
    set("FAKE_FFMPEG_EXIT", "1");
    // The 400000-byte flood exceeds kErrorTextLimit, so the text is trimmed to its tail. The early
    // "No such file" signature is gone, and the kind falls back to FfmpegFailed.
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineErrorKind::FfmpegFailed);
    EXPECT_EQ(r.error().exit_code, 1);
    EXPECT_EQ(r.error().text.find("No such file"), std::string::npos);
    EXPECT_TRUE(r.error().text.ends_with("last words"));
    EXPECT_GE(r.error().text.size(), kErrorTextKeep - 100);
    EXPECT_LE(r.error().text.size(), kErrorTextLimit);
}

// The most memory this process has held so far, in KiB.
long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark, so differences of it only show new peaks.
    return usage.ru_maxrss;
}

TEST_F(FakeRun, LinesWithoutALineFeedTakeBoundedMemory) {
    // 128 MiB without a line feed on each stream. The run still reads every
    // block after it, and the error text is the tail it would have been.
    constexpr long kRunaway = 128L << 20;
    set("FAKE_FFMPEG_STDERR_RUNAWAY", std::to_string(kRunaway));
    set("FAKE_FFMPEG_STDOUT_RUNAWAY", std::to_string(kRunaway));
    set("FAKE_FFMPEG_STDERR_TAIL", "last words");
    set("FAKE_FFMPEG_EXIT", "1");
    const long before = peak_kib();
    std::vector<ProgressSample> blocks;
    auto r = run([&](const ProgressSample& s) { blocks.push_back(s); });
    // 32L << 10 KiB is 32 MiB, a quarter of a single 128 MiB runaway line.
    EXPECT_LT(peak_kib() - before, 32L << 10);
    ASSERT_EQ(blocks.size(), 3u);
    // The runaway bytes and the first block's first line were one line.
    EXPECT_EQ(blocks[0].frame, 0u);
    EXPECT_EQ(blocks[0].out_time_us, 1000000);
    EXPECT_EQ(blocks[2].frame, 75u);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().exit_code, 1);
    EXPECT_TRUE(r.error().text.ends_with("last words"));
    EXPECT_GE(r.error().text.size(), kErrorTextKeep - 100);
    EXPECT_LE(r.error().text.size(), kErrorTextLimit);
}

TEST_F(FakeRun, MissingProgramIsNotFound) {
    fs::remove(tmp / "bin" / "ffmpeg");
    // With PATH reduced to the emptied bin folder, no ffmpeg can be found.
    ScopedEnv only_bin("PATH", (tmp / "bin").string());
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), EngineError::program_not_found("ffmpeg"));
}

TEST_F(FakeRun, StopFlagSetBeforeTheStart) {
    set("FAKE_FFMPEG_BLOCKS", "forever");
    set("FAKE_FFMPEG_PAUSE", "0.05");
    // The flag is already set when the run starts, so the run reports no block and ends as
    // cancelled even though the fake would stream forever.
    stop = true;
    int blocks = 0;
    auto r = run([&](const ProgressSample&) { ++blocks; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), EngineError::cancelled());
    EXPECT_EQ(blocks, 0);
}

// A second thread sets the stop flag once the run has reported the block
// that `at_end` picks; the report waits for it, so the order is fixed.
class StopFromThread {
public:
    // The thread spins until asked, then sets the stop flag. The destructor also sets asked_, so
    // the thread ends and can be joined even if no report ever asked.
    explicit StopFromThread(std::atomic<bool>& stop) : stop_(stop), thread_([this] {
        while (!asked_.load()) std::this_thread::yield();
        stop_.store(true);
    }) {}
    ~StopFromThread() {
        asked_ = true;
        thread_.join();
    }
    // Holds the report until the stop flag is visible, so the run sees it right after this block.
    void ask_and_wait() {
        asked_ = true;
        while (!stop_.load()) std::this_thread::yield();
    }

private:
    std::atomic<bool>& stop_;
    std::atomic<bool> asked_{false};
    std::thread thread_;
};

TEST_F(FakeRun, StopFlagSetDuringTheStreamTerminatesTheChild) {
    set("FAKE_FFMPEG_BLOCKS", "forever");
    set("FAKE_FFMPEG_PAUSE", "0.05");
    StopFromThread stopper(stop);
    int blocks = 0;
    auto r = run([&](const ProgressSample&) {
        ++blocks;
        stopper.ask_and_wait();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), EngineError::cancelled());
    // Exactly one block, because the stop was set inside the first report.
    EXPECT_EQ(blocks, 1);
}

TEST_F(FakeRun, StopFlagSetAfterTheStreamLetsTheExitStatusDecide) {
    // The stop is set during the end block. A zero exit still succeeds, while a nonzero exit is
    // reported as cancelled rather than as a failure.
    for (const char* exit : {"0", "3"}) {
        vars.clear();
        stop = false;
        set("FAKE_FFMPEG_BLOCKS", "1");
        set("FAKE_FFMPEG_PAUSE", "0.1");
        set("FAKE_FFMPEG_EXIT", exit);
        StopFromThread stopper(stop);
        auto r = run([&](const ProgressSample& s) {
            if (s.ended) stopper.ask_and_wait();
        });
        if (std::string(exit) == "0") {
            EXPECT_TRUE(r.ok()) << message(r);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), EngineError::cancelled());
        }
    }
}

// ---- the real ffmpeg ----

TEST(RealRun, EncodesAClipAndReportsProgress) {
    TempDir tmp;
    ASSERT_TRUE(test::make_clip(tmp / "clip.mp4", 1.0, 160, 120));
    Preset p;
    p.name = "small";
    p.video = VideoSpec{};
    p.video->codec = "libx264";
    p.video->preset = "ultrafast";
    std::atomic<bool> stop{false};
    ProgressSample last;
    auto r = supervise_ffmpeg(tmp / "clip.mp4", tmp / "out.mkv", p, std::nullopt, stop,
                              [&](const ProgressSample& s) { last = s; });
    ASSERT_TRUE(r.ok()) << engine_error_message(r.error());
    EXPECT_TRUE(last.ended);
    EXPECT_GT(last.frame, 0u);
    EXPECT_GT(r->size_bytes, 0u);
    // size_bytes must match the written file exactly.
    EXPECT_EQ(r->size_bytes, fs::file_size(tmp / "out.mkv"));
}

}  // namespace
}  // namespace korvel
