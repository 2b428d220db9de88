/*
 * Tests how run_ffmpeg reports progress through a ProgressSink, using a fake ffmpeg script that
 * the fixture links in ahead of the inherited PATH. Each test sets the fake's environment
 * variables and calls run with a total duration in microseconds. It then checks the captured
 * stdout, one line per progress block, and the percentage stored on the task row.
 */
#include "queue/task_progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>

#include <fmt/format.h>

#include "platform/paths.h"
#include "store/store_fixture.h"
#include "store/task.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// The fake ffmpeg first on PATH, a data directory with one task, and the
// fake's behaviour set through its environment variables.
class TaskRun : public test::StoreTest {
protected:
    // This member is built with the others before SetUp runs. tmp/bin goes ahead of the inherited
    // PATH, or ahead of /usr/bin:/bin when PATH is unset, so the ffmpeg found is the symlink SetUp
    // places there.
    ScopedEnv path{"PATH", (tmp / "bin").string() + ":" + env_var("PATH").value_or("/usr/bin:/bin")};
    // A std::list never moves an element once added, so each ScopedEnv added by set stays where it
    // was built.
    std::list<ScopedEnv> vars;
    std::atomic<bool> stop{false};
    Preset preset;
    fs::path input = tmp / "in.mp4";
    fs::path output = tmp / "out.mp4";
    TaskStore store = open();
    std::int64_t id = 0;

    void SetUp() override {
        fs::create_directories(tmp / "bin");
        fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", tmp / "bin" / "ffmpeg");
        test::write_file(input, "not really a video");
        preset.name = "t";
        preset.video = VideoSpec{};
        preset.video->codec = "libx264";
        auto inserted = insert_task(store, "in.mp4", "out.mp4", "t", "grp", 0, 1);
        ASSERT_TRUE(inserted.ok());
        id = *inserted;
    }

    void set(const std::string& name, const std::string& value) { vars.emplace_back(name, value); }

    // The run with standard output captured into `printed`.
    Result<RunResult, EngineError> run(std::int64_t total_us, std::string& printed) {
        testing::internal::CaptureStdout();
        // The sink writes to the task numbered id; a total_us of 0 gives 0% for every block, as
        // the second test checks.
        auto r = run_ffmpeg(input, output, preset, std::nullopt, stop, ProgressSink{store, total_us, id});
        printed = testing::internal::GetCapturedStdout();
        return r;
    }

    double stored_progress() { return (*get_task(store, id))->progress_pct; }
};

TEST_F(TaskRun, StoresAndPrintsEveryBlock) {
    set("FAKE_FFMPEG_BLOCKS", "3");
    set("FAKE_FFMPEG_OUTPUT_BYTES", "1234");
    set("FAKE_FFMPEG_ARGS_FILE", (tmp / "args").string());

    std::string printed;
    auto r = run(4000000, printed);
    ASSERT_TRUE(r.ok()) << engine_error_message(r.error());
    EXPECT_EQ(r->output, output.string());
    EXPECT_FALSE(r->fell_back);
    EXPECT_EQ(r->size_bytes, 1234u);
    EXPECT_DOUBLE_EQ(r->fps, 25.0);
    EXPECT_DOUBLE_EQ(r->speed, 1.0);
    const std::string line = fmt::format("\r  #{} ", id);
    // Three one-second blocks of a 4,000,000 us total give 25%, 50% and 75%. Each line starts with
    // a carriage return, so it overwrites the one before.
    EXPECT_EQ(printed, line + " 25.00% | t=   1.00s | fps=  25.0 | speed= 1.00x   " + line +
                           " 50.00% | t=   2.00s | fps=  25.0 | speed= 1.00x   " + line +
                           " 75.00% | t=   3.00s | fps=  25.0 | speed= 1.00x   ");
    // Only the last block's value is kept, so the stored figure is 75 and not 100.
    EXPECT_DOUBLE_EQ(stored_progress(), 75.0);
    EXPECT_TRUE(test::read_file(tmp / "args").ends_with("-progress\npipe:1\n-nostats\n" + output.string() + "\n"));
}

TEST_F(TaskRun, WithoutDurationEveryBlockIsZeroPercent) {
    // A nonzero value is stored first, so the 0 checked below proves the run wrote over it.
    ASSERT_TRUE(update_progress(store, id, 42).ok());
    set("FAKE_FFMPEG_BLOCKS", "1");
    std::string printed;
    auto r = run(0, printed);
    ASSERT_TRUE(r.ok()) << engine_error_message(r.error());
    EXPECT_EQ(printed, fmt::format("\r  #{}   0.00% | t=   1.00s | fps=  25.0 | speed= 1.00x   ", id));
    EXPECT_DOUBLE_EQ(stored_progress(), 0.0);
}

TEST_F(TaskRun, NonFiniteFpsAndSpeedStayRightAligned) {
    test::write_file(tmp / "stream", "fps=inf\nspeed=nanx\nout_time_us=1000000\nprogress=end\n");
    set("FAKE_FFMPEG_PROGRESS", (tmp / "stream").string());
    std::string printed;
    ASSERT_TRUE(run(4000000, printed).ok());
    // inf is padded to six columns and nan to five before the x, as finite values are; 1,000,000
    // of 4,000,000 us still gives 25%.
    EXPECT_EQ(printed, fmt::format("\r  #{}  25.00% | t=   1.00s | fps=   inf | speed=  nanx   ", id));
}

}  // namespace
}  // namespace korvel
