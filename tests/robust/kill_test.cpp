// Runs ended from outside in the middle of a real encode. A runner killed
// outright: the next opening of the store gives the task back once its ffmpeg
// is gone, never beside it, and the next pass runs it once, to one output,
// also where that pass is another user's, who may not write the lock files
// the killed runner left. A
// runner or encode told to end: its ffmpeg ends first. A runner whose reader
// went away: it runs on. An encode started with its standard streams closed
// and then killed: its ffmpeg still keeps other runs off the output.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "presets/preset.h"
#include "store/store_fixture.h"
#include "robust/stand_ins.h"
#include "support/background.h"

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

// The preset "paced": read at the clip's own speed times `speed`, so that an
// encode lasts as long as the clip divided by it on any machine and there is
// time to end it midway. A speed of 0 writes it unpaced.
void write_paced_preset(const fs::path& presets_folder, double speed = 1, const std::string& name = "paced") {
    Preset paced;
    paced.name = name;
    paced.container = "mkv";
    paced.video = VideoSpec{};
    paced.video->codec = "libx264";
    paced.video->preset = "ultrafast";
    paced.video->crf = 30;
    paced.audio = AudioSpec{};
    paced.audio->codec = "aac";
    if (speed > 0) paced.filters = {speed == 1 ? std::string("realtime") : "realtime=speed=" + std::to_string(speed)};
    fs::create_directories(presets_folder);
    write_file(presets_folder / (name + ".json"), *preset_to_json(paced));
}

TEST(KilledRunner, TaskComesBackAndRunsExactlyOnceMore) {
    test::TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path work = tmp / "work";
    test::ScopedEnv env("KORVEL_HOME", home.string());
    // Paced to a tenth of the clip's speed, so that the encode lasts ten
    // times as long as the clip on any machine and is surely killed in the
    // middle.
    write_paced_preset(work / "presets", 0.1);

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
    write_paced_preset(work / "presets", 0);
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

// A killed runner leaves its lock files behind, the next one takes them over;
// here the killed one was another user (root, its files 0644), and the next
// runner a user who shares the data folder but may not write those files.
// That user runs a copy of korvel beside the stand-ins: the build and source
// trees may lie in a folder closed to it.
TEST(KilledRunner, LockFilesAnotherUserLeftStopNoLaterRun) {
    test::TempDir tmp;
    test::StandIns stand_ins(tmp, "2.000000");
    const fs::path& work = stand_ins.work;
    const fs::path locks = stand_ins.home / "locks";
    write_file(work / "a.mov", "a");
    ASSERT_EQ(test::run_korvel({"enqueue", "a.mov", "--preset", "tiny", "--output", "out/endless.mkv"}, in(work)).status,
              0);
    {
        stand_ins.set("FAKE_FFMPEG_ENDLESS", "endless");
        test::Background runner({KORVEL_BIN, "run"}, tmp / "killed.log", work);
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(work / "out" / "endless.mkv.pid"); }, 120s))
            << read_file(tmp / "killed.log");
        ASSERT_TRUE(runner.kill_group());
        stand_ins.set("FAKE_FFMPEG_ENDLESS", "");
    }
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(locks)) left.push_back(e.path());
    ASSERT_EQ(left.size(), 3u);  // the task's, and the output's by its name and by its folder

    std::vector<std::string> argv;
    if (geteuid() == 0) {
        // Root may write any file: the next runner must be another user
        // indeed. The data and working folders are that user's, the lock
        // files stay root's.
        ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
        std::vector<fs::path> theirs = {stand_ins.home, work, work / "out"};
        for (const auto& e : fs::directory_iterator(stand_ins.home)) theirs.push_back(e.path());
        for (const fs::path& p : theirs) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        for (const fs::path& p : left) {
            fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
    }
    const fs::path korvel = stand_ins.bin / "korvel";
    test::StandIns::copy_program(KORVEL_BIN, korvel);
    argv.insert(argv.end(), {korvel.string(), "run", "--once"});
    auto r = test::run_program(argv, in(work));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("[错误]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[完成 #1]"), std::string::npos) << r.out;
    test::RawDb db(stand_ins.home / "korvel.db");
    EXPECT_EQ(db.value("SELECT status FROM tasks"), "Complete");
    EXPECT_TRUE(fs::is_empty(locks));
}

// korvel started with standard streams closed, as `<&-` in a shell leaves
// them: whatever it opens first must not take those numbers, or ffmpeg,
// whose own standard streams are set in their place, would not hold the
// output's lock and a killed run would let a second one write beside it.
TEST(ClosedStandardStreams, FfmpegOfAKilledEncodeStillHoldsTheOutput) {
    struct Case {
        std::string name;
        std::string args;
        std::string closing;
    };
    const std::vector<Case> cases = {
        {"encode, input closed", "encode a.mov --preset tiny --output out/endless.mkv", "<&-"},
        {"encode, all closed", "encode a.mov --preset tiny --output out/endless.mkv", "<&- >&- 2>&-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        test::StandIns stand_ins(tmp, "2.000000");
        const fs::path& work = stand_ins.work;
        write_file(work / "a.mov", "a");
        stand_ins.set("FAKE_FFMPEG_ENDLESS", "endless");
        // The shell execs korvel in its own place: the leader is korvel.
        test::Background korvel({"sh", "-c", "exec \"$0\" " + c.args + " " + c.closing, KORVEL_BIN},
                                tmp / "killed.log", work);
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(work / "out" / "endless.mkv.pid"); }, 120s))
            << read_file(tmp / "killed.log");
        korvel.signal_leader(SIGKILL);
        EXPECT_EQ(korvel.wait(120s), -1);
        stand_ins.set("FAKE_FFMPEG_ENDLESS", "");

        // The orphaned ffmpeg still writes the output: another run is kept off.
        auto second = test::run_korvel({"encode", "a.mov", "--preset", "tiny", "--output", "out/endless.mkv"},
                                       in(work));
        EXPECT_EQ(second.status, 1) << second.out;
        EXPECT_NE(second.out.find("[错误] 输出文件正被另一个转码写入: out/endless.mkv\n"), std::string::npos)
            << second.out;
        EXPECT_TRUE(korvel.group_alive()) << "the orphan ended before the check was done";
        ASSERT_TRUE(korvel.kill_group());
    }
}

// A long clip and the paced preset in a working folder, a data directory.
class EndedMidway : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path work = tmp / "work";
    fs::path clip = work / "clip.mp4";
    std::unique_ptr<test::ScopedEnv> home_env;
    std::unique_ptr<test::RawDb> db;

    void SetUp() override {
        write_paced_preset(work / "presets");
        ASSERT_TRUE(test::make_clip(clip, 60, 160, 120));
    }

    // A data directory of its own for each case.
    void use_home(const std::string& name) {
        db.reset();
        home_env.reset();  // the earlier value back first
        home_env = std::make_unique<test::ScopedEnv>("KORVEL_HOME", (tmp / name).string());
        ASSERT_EQ(test::run_korvel({"queue", "list"}, in(work)).status, 0);
        db = std::make_unique<test::RawDb>(tmp / name / "korvel.db");
    }

    void enqueue(const fs::path& output) {
        auto r = test::run_korvel({"enqueue", clip.string(), "--preset", "paced", "--output", output.string()},
                                  in(work));
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // A runner that has begun task 1 and then died alone, as by a crash or
    // kill -9: its ffmpeg lives on in the group and writes the rest of a
    // minute's clip.
    std::unique_ptr<test::Background> runner_killed_midway() {
        auto runner = std::make_unique<test::Background>(std::vector<std::string>{KORVEL_BIN, "run"},
                                                         tmp / "run.log", work);
        EXPECT_TRUE(test::wait_until(
            [&] { return db->value("SELECT count(*) FROM tasks WHERE id=1 AND progress_pct > 0") == "1"; }, 120s))
            << read_file(tmp / "run.log");
        runner->signal_leader(SIGKILL);
        EXPECT_EQ(runner->wait(30s), -1);
        return runner;
    }

    // Each task's id and status, in id order.
    const std::string tasks =
        "SELECT group_concat(t, ', ') FROM (SELECT id || ' ' || status AS t FROM tasks ORDER BY id)";
};

TEST_F(EndedMidway, OrphanedFfmpegKeepsItsTaskAndItsOutputUntilItIsGone) {
    use_home("home");
    // The same source queued twice to one output, as a job file may hold it.
    const fs::path output = work / "out" / "clip.mkv";
    enqueue(output);
    enqueue(output);
    {
        const auto runner = runner_killed_midway();

        // Neither an opening nor a pass takes the task, nor the other task
        // that writes the same file.
        auto list = test::run_korvel({"queue", "list"}, in(work));
        ASSERT_EQ(list.status, 0) << list.out;
        EXPECT_EQ(db->value(tasks), "1 InProgress, 2 Ready");
        auto pass = test::run_korvel({"run", "--once"}, in(work));
        EXPECT_EQ(pass.status, 0) << pass.out;
        EXPECT_EQ(pass.out.find("[任务 #"), std::string::npos) << pass.out;
        EXPECT_EQ(db->value(tasks), "1 InProgress, 2 Ready");
        ASSERT_TRUE(runner->group_alive()) << "the orphan ended before the checks were done";

        ASSERT_TRUE(runner->kill_group());
    }
    // The orphan is gone: the next opening gives the task back.
    ASSERT_EQ(test::run_korvel({"queue", "list"}, in(work)).status, 0);
    EXPECT_EQ(db->value(tasks), "1 Ready, 2 Ready");
}

// A runner started while the killed one's ffmpeg still runs (a service
// manager's restart) leaves that task at its opening, and takes it once the
// orphan has ended, without any other command opening the store.
TEST_F(EndedMidway, RunnerStartedBesideAnOrphanTakesItsTaskOnceItHasEnded) {
    use_home("home");
    write_paced_preset(work / "presets", 0, "quick");
    enqueue(work / "out" / "clip.mkv");
    const auto killed = runner_killed_midway();

    test::Background restarted({KORVEL_BIN, "run"}, tmp / "restarted.log", work);
    // A task of its own shows that it has opened the store and made passes.
    auto r = test::run_korvel(
        {"enqueue", clip.string(), "--preset", "quick", "--output", (work / "out" / "quick.mkv").string()}, in(work));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(test::wait_until([&] { return db->value("SELECT status FROM tasks WHERE id=2") == "Complete"; }, 120s))
        << read_file(tmp / "restarted.log");
    EXPECT_EQ(db->value(tasks), "1 InProgress, 2 Complete");
    ASSERT_TRUE(killed->group_alive()) << "the orphan ended before the restarted runner's passes";

    write_paced_preset(work / "presets", 0);  // its run again takes no minute
    ASSERT_TRUE(killed->kill_group());
    EXPECT_TRUE(test::wait_until([&] { return db->value("SELECT status FROM tasks WHERE id=1") == "Complete"; }, 120s))
        << db->value(tasks) << "\n" << read_file(tmp / "restarted.log");
    EXPECT_EQ(count_of(read_file(tmp / "restarted.log"), "[任务 #1]"), 1u) << read_file(tmp / "restarted.log");
    EXPECT_NEAR(media_seconds(work / "out" / "clip.mkv"), 60, 1);
}

TEST_F(EndedMidway, RunnersAndEncodeToldToEndEndTheirFfmpegFirst) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int sig;
    };
    const fs::path encoded = work / "out" / "encoded.mkv";
    const std::vector<Case> cases = {
        {"run", {"run"}, SIGTERM},
        {"run-once", {"run", "--once"}, SIGINT},
        {"watch-run", {"watch", "run"}, SIGHUP},
        {"encode", {"encode", clip.string(), "--preset", "paced", "--output", encoded.string()}, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_home("home-" + c.name);
        const bool queued = c.args[0] != "encode";
        if (queued) enqueue(work / "out" / (c.name + ".mkv"));
        std::vector<std::string> argv{KORVEL_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const fs::path log = tmp / (c.name + ".log");
        test::Background korvel(argv, log, work);
        // A progress line: ffmpeg is encoding.
        ASSERT_TRUE(test::wait_until([&] { return read_file(log).find("fps=") != std::string::npos; }, 120s))
            << read_file(log);

        korvel.signal_leader(c.sig);
        korvel.wait(60s);
        EXPECT_EQ(korvel.end_signal(), c.sig) << read_file(log);
        // Nothing of the group outlived korvel: its ffmpeg had ended.
        EXPECT_FALSE(korvel.group_alive()) << "ffmpeg outlived korvel";
        if (queued) {
            // Left as a killed run leaves it, for the next opening.
            EXPECT_EQ(db->value("SELECT status || ' ' || ifnull(error_msg, '-') FROM tasks"), "InProgress -");
            ASSERT_EQ(test::run_korvel({"queue", "list"}, in(work)).status, 0);
            EXPECT_EQ(db->value("SELECT status FROM tasks"), "Ready");
        }
    }
}

TEST(ClosedPipe, RunOnceWhoseReaderWentAwayCompletesItsTask) {
    test::TempDir tmp;
    test::StandIns stand_ins(tmp, "3.000000");
    // ffmpeg writes its progress only once nobody reads korvel's output.
    stand_ins.set("FAKE_FFMPEG_WAIT_FILE", (tmp / "closed").string());
    stand_ins.set("FAKE_FFMPEG_SIGNALS_FILE", (tmp / "signals").string());
    const fs::path& work = stand_ins.work;
    write_file(work / "a.mov", "a");
    ASSERT_EQ(test::run_korvel({"enqueue", "a.mov", "--preset", "tiny", "--output", "out/a.mkv"}, in(work)).status, 0);

    // korvel run --once | head -c5, with korvel's own status kept.
    const std::string script =
        "{ \"$0\" run --once; echo $? > \"$1/status\"; } | "
        "{ head -c5 > /dev/null; exec 0<&-; touch \"$1/closed\"; }";
    auto r = test::run_program({"sh", "-c", script, KORVEL_BIN, tmp.path().string()}, in(work));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tmp / "status"), "0\n");
    test::RawDb db(stand_ins.home / "korvel.db");
    EXPECT_EQ(db.value("SELECT status FROM tasks"), "Complete");

    // ffmpeg itself started as from a shell: SIGPIPE (bit 12) not ignored.
    const std::string signals = read_file(tmp / "signals");
    const auto at = signals.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << signals;
    EXPECT_EQ(std::stoull(signals.substr(at + 8, 16), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << signals;
}

}  // namespace
}  // namespace korvel
