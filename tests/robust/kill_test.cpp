// A runner killed in the middle of a real encode: the next opening of the
// store gives the task back, and the next pass runs it once, to one output.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>

#include "presets/preset.h"
#include "support/background.h"
#include "store/store_fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

test::RunOptions in(const fs::path& cwd, double timeout_sec = 120) {
    test::RunOptions options;
    options.cwd = cwd;
    options.timeout_sec = timeout_sec;
    return options;
}

double media_seconds(const fs::path& file) {
    const auto r = test::run_program({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", file.string()});
    return r.status == 0 ? std::atof(r.out.c_str()) : -1;
}

TEST(KilledRunner, TaskComesBackAndRunsExactlyOnceMore) {
    test::TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path work = tmp / "work";
    test::ScopedEnv env("KORVEL_HOME", home.string());
    fs::create_directories(work / "presets");

    // Paced to a tenth of the clip's speed, so that the encode lasts ten
    // times as long as the clip on any machine and is surely killed in the
    // middle.
    Preset paced;
    paced.name = "paced";
    paced.container = "mkv";
    paced.video = VideoSpec{};
    paced.video->codec = "libx264";
    paced.video->preset = "ultrafast";
    paced.video->crf = 30;
    paced.audio = AudioSpec{};
    paced.audio->codec = "aac";
    paced.filters = {"realtime=speed=0.1"};
    write_file(work / "presets" / "paced.json", *preset_to_json(paced));

    const double clip_seconds = 4;
    const fs::path clip = work / "clip.mp4";
    ASSERT_TRUE(test::make_clip(clip, clip_seconds, 320, 240));
    const fs::path out_dir = work / "out";
    const fs::path output = out_dir / "clip_paced.mkv";
    auto enq = test::run_korvel({"enqueue", clip.string(), "--preset", "paced", "--output", output.string()},
                                in(work));
    ASSERT_EQ(enq.status, 0) << enq.out;

    test::RawDb db(home / "korvel.db");
    const std::string row_sql = "SELECT status || '|' || ifnull(started_at, 'NULL') || '|' || progress_pct FROM tasks";
    {
        test::Background runner({KORVEL_BIN, "run"}, tmp / "killed-run.log", work);
        const bool running = test::wait_until(
            [&] { return db.value("SELECT count(*) FROM tasks WHERE status='InProgress' AND progress_pct > 0") == "1"; },
            600s);
        ASSERT_TRUE(running) << read_file(tmp / "killed-run.log");

        // The runner alone, as a crash or kill -9 would end it; its ffmpeg
        // child is left running as an orphan, and is then ended by its group.
        runner.signal_leader(SIGKILL);
        EXPECT_EQ(runner.wait(120s), -1);
        ASSERT_TRUE(runner.kill_group(120s)) << "a process of the killed runner is still running";
    }

    // Nobody recorded an outcome: the file still says InProgress.
    EXPECT_EQ(db.value("SELECT status FROM tasks"), "InProgress");

    // Any opening puts it back, here a listing.
    auto list = test::run_korvel({"queue", "list"}, in(work));
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_TRUE(std::regex_search(list.out, std::regex(R"(\n1 +Ready +0 +0\.0%  paced)"))) << list.out;
    EXPECT_EQ(db.value(row_sql), "Ready|NULL|0.0");

    // The runner reads the preset afresh for each task: the rerun goes at
    // full speed.
    paced.filters.clear();
    write_file(work / "presets" / "paced.json", *preset_to_json(paced));
    auto again = test::run_korvel({"run", "--once"}, in(work, 600));
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(count_of(again.out, "[任务 #"), 1u) << again.out;
    EXPECT_EQ(count_of(again.out, "[完成 #1]"), 1u) << again.out;

    EXPECT_EQ(db.value("SELECT count(*) FROM tasks"), "1");
    EXPECT_EQ(db.value("SELECT status || '|' || progress_pct || '|' || ifnull(error_msg, 'NULL') FROM tasks"),
              "Complete|100.0|NULL");
    // One whole output, written over the cut-off one.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(out_dir)) {
        ++files;
        EXPECT_EQ(e.path(), output);
    }
    EXPECT_EQ(files, 1u);
    EXPECT_NEAR(media_seconds(output), clip_seconds, 0.5);
}

}  // namespace
}  // namespace korvel
