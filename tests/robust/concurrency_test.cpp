// Two runners on one queue while four processes enqueue into it, with the
// stand-in ffmpeg: every task is run once, by one runner, and completes; no
// command fails on the busy database. Two runners never write one output at
// once, whatever names its tasks give it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "robust/stand_ins.h"
#include "support/background.h"
#include "support/test_support.h"
#include "store/store_fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

constexpr int kEnqueuers = 4;
// Under the sanitizers each command starts several times slower; fewer tasks
// still keep the runners and the enqueuers' openings of the store meeting.
constexpr int kTasksEach = test::kSanitized ? 50 : 250;
constexpr int kTasks = kEnqueuers * kTasksEach;
// Only a guard against a hang.
constexpr auto kBound = 480s;

// How often each task id appears in the runners' lines matching `pattern`.
std::map<long, int> ids_in(const std::vector<std::string>& logs, const std::string& pattern) {
    std::map<long, int> seen;
    const std::regex re(pattern);
    for (const auto& log : logs) {
        for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it) {
            ++seen[std::stol((*it)[1].str())];
        }
    }
    return seen;
}

// The ids seen other than once, as "id xn" (the first twenty).
std::string not_once(const std::map<long, int>& seen) {
    std::string out;
    int listed = 0;
    for (const auto& [id, n] : seen) {
        if (n != 1 && listed++ < 20) out += fmt::format("{} x{}, ", id, n);
    }
    return out;
}

TEST(BusyQueue, TwoRunnersAndFourEnqueuersRunEveryTaskOnce) {
    test::TempDir tmp;
    // Fast stand-ins: one progress block and a small output per run, and a
    // probe that reports three seconds.
    test::StandIns stand_ins(tmp, "3.000000");
    stand_ins.set("FAKE_FFMPEG_BLOCKS", "1");
    stand_ins.set("FAKE_FFMPEG_OUTPUT_BYTES", "64");
    const fs::path home = stand_ins.home;
    const fs::path work = stand_ins.work;
    fs::create_directories(work / "src");
    for (int k = 0; k < kEnqueuers; ++k) {
        for (int i = 0; i < kTasksEach; ++i) write_file(work / "src" / fmt::format("s{}_{}.mov", k, i), "x");
    }
    // The first opening creates the database, so that the processes below
    // all meet an existing one.
    ASSERT_EQ(test::run_korvel({"queue", "list"}, stand_ins.in_work()).status, 0);

    std::vector<std::unique_ptr<test::Background>> runners;
    for (int r = 0; r < 2; ++r) {
        runners.push_back(std::make_unique<test::Background>(std::vector<std::string>{KORVEL_BIN, "run"},
                                                             tmp / fmt::format("run{}.log", r), work));
    }
    // Each enqueuer is a shell loop of separate enqueue commands, logging
    // each command's status and line.
    std::vector<std::unique_ptr<test::Background>> enqueuers;
    for (int k = 0; k < kEnqueuers; ++k) {
        const std::string script = fmt::format(
            "i=0; while [ $i -lt {} ]; do "
            "out=$(\"$0\" enqueue src/s{}_$i.mov --preset tiny --output out/s{}_$i.mkv 2>&1); "
            "echo \"$? $out\"; i=$((i + 1)); done",
            kTasksEach, k, k);
        enqueuers.push_back(std::make_unique<test::Background>(
            std::vector<std::string>{"sh", "-c", script, KORVEL_BIN}, tmp / fmt::format("enqueue{}.log", k), work));
    }

    for (int k = 0; k < kEnqueuers; ++k) {
        ASSERT_EQ(enqueuers[static_cast<std::size_t>(k)]->wait(kBound), 0);
        std::istringstream lines(read_file(tmp / fmt::format("enqueue{}.log", k)));
        int ok = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("0 已入队 #", 0) == 0) {
                ++ok;
            } else {
                ADD_FAILURE() << "enqueuer " << k << ": " << line;
            }
        }
        EXPECT_EQ(ok, kTasksEach) << "enqueuer " << k;
    }

    test::RawDb db(home / "korvel.db");
    const bool drained = test::wait_until(
        [&] { return db.value("SELECT count(*) FROM tasks WHERE status IN ('Ready', 'InProgress')") == "0"; }, kBound);
    for (auto& r : runners) EXPECT_TRUE(r->kill_group());
    ASSERT_TRUE(drained) << db.value("SELECT count(*) FROM tasks WHERE status IN ('Ready', 'InProgress')")
                         << " tasks left";

    EXPECT_EQ(db.value("SELECT count(*) FROM tasks"), std::to_string(kTasks));
    EXPECT_EQ(db.value("SELECT count(DISTINCT source) FROM tasks"), std::to_string(kTasks));
    EXPECT_EQ(db.rows("SELECT status, count(*) FROM tasks GROUP BY status"),
              std::vector<std::string>{"Complete|" + std::to_string(kTasks)});
    EXPECT_EQ(db.value("SELECT count(*) FROM tasks WHERE error_msg IS NOT NULL OR retry_count <> 0"), "0");

    const std::vector<std::string> logs = {read_file(tmp / "run0.log"), read_file(tmp / "run1.log")};
    const auto started = ids_in(logs, R"(\[任务 #(\d+)\])");
    const auto completed = ids_in(logs, R"(\[完成 #(\d+)\])");
    EXPECT_EQ(started.size(), static_cast<std::size_t>(kTasks));
    EXPECT_EQ(completed.size(), static_cast<std::size_t>(kTasks));
    EXPECT_EQ(not_once(started), "") << "tasks started more than once";
    EXPECT_EQ(not_once(completed), "") << "tasks completed more than once";
    for (const auto& log : logs) {
        EXPECT_EQ(log.find("[错误]"), std::string::npos) << log.substr(0, 4000);
        EXPECT_EQ(log.find("[失败"), std::string::npos) << log.substr(0, 4000);
    }
    std::size_t outputs = 0;
    for (const auto& e : fs::directory_iterator(work / "out")) outputs += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(outputs, static_cast<std::size_t>(kTasks));
}

TEST(BusyQueue, TwoRunnersNeverWriteOneOutputAtOnce) {
    test::TempDir tmp;
    test::StandIns stand_ins(tmp, "4.000000");
    const fs::path runs = tmp / "runs.log";
    // Each run takes a while and logs when it starts and stops writing.
    stand_ins.set("FAKE_FFMPEG_BLOCKS", "4");
    stand_ins.set("FAKE_FFMPEG_PAUSE", "0.2");
    stand_ins.set("FAKE_FFMPEG_RUN_LOG", runs.string());
    const fs::path& work = stand_ins.work;
    write_file(work / "a.mov", "a");
    write_file(work / "b.mov", "b");

    const test::RunOptions options = stand_ins.in_work();
    // The same source three times into one output, as a job file may hold
    // it, and one task of its own.
    for (const char* source : {"a.mov", "a.mov", "a.mov", "b.mov"}) {
        const std::string output = std::string(source) == "a.mov" ? "out/same.mkv" : "out/other.mkv";
        auto r = test::run_korvel({"enqueue", source, "--preset", "tiny", "--output", output}, options);
        ASSERT_EQ(r.status, 0) << r.out;
    }

    test::RawDb db(stand_ins.home / "korvel.db");
    {
        test::Background first({KORVEL_BIN, "run"}, tmp / "run0.log", work);
        test::Background second({KORVEL_BIN, "run"}, tmp / "run1.log", work);
        const bool drained = test::wait_until(
            [&] { return db.value("SELECT count(*) FROM tasks WHERE status='Complete'") == "4"; }, 300s);
        EXPECT_TRUE(first.kill_group());
        EXPECT_TRUE(second.kill_group());
        ASSERT_TRUE(drained) << db.value("SELECT group_concat(id || ' ' || status, ', ') FROM tasks");
    }

    // Each output: every start followed by its stop before the next start.
    std::map<std::string, int> writing;
    std::istringstream lines(read_file(runs));
    int starts = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto blank = line.find(' ');
        const std::string what = line.substr(0, blank);
        const std::string output = line.substr(blank + 1);
        if (what == "start") {
            ++starts;
            EXPECT_EQ(writing[output]++, 0) << "two runs write " << output << " at once:\n" << read_file(runs);
        } else {
            --writing[output];
        }
    }
    EXPECT_EQ(starts, 4);
    const std::vector<std::string> logs = {read_file(tmp / "run0.log"), read_file(tmp / "run1.log")};
    EXPECT_EQ(not_once(ids_in(logs, R"(\[完成 #(\d+)\])")), "");
}

// Two tasks whose outputs are two names of one file, and two `run --once`:
// the second starts while the first run writes the file, and leaves its task
// for a later pass; the first runner's pass then takes it.
struct TwoNames {
    std::string name;
    std::function<void(const fs::path& work)> make;  // the names, in the working folder
    std::string first;                               // task 1's output
    std::string second;                              // task 2's output
    bool written_at_start;                           // the first run makes the file before the second starts
};

void expect_one_run_at_a_time(const test::TempDir& tmp, const TwoNames& c) {
    test::StandIns stand_ins(tmp, "2.000000");
    const fs::path runs = tmp / "runs.log";
    const fs::path go = tmp / "go";
    stand_ins.set("FAKE_FFMPEG_RUN_LOG", runs.string());
    stand_ins.set("FAKE_FFMPEG_WAIT_FILE", go.string());
    stand_ins.set("FAKE_FFMPEG_BLOCKS", "1");
    if (c.written_at_start) stand_ins.set("FAKE_FFMPEG_OUTPUT_BYTES", "64");
    const fs::path& work = stand_ins.work;
    fs::create_directories(work / "out");
    c.make(work);
    write_file(work / "a.mov", "a");
    write_file(work / "b.mov", "b");
    const test::RunOptions options = stand_ins.in_work();
    for (const auto& [source, output] : {std::pair{"a.mov", c.first}, std::pair{"b.mov", c.second}}) {
        auto r = test::run_korvel({"enqueue", source, "--preset", "tiny", "--output", output}, options);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    test::Background first({KORVEL_BIN, "run", "--once"}, tmp / "run0.log", work);
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(runs); }, kBound)) << read_file(tmp / "run0.log");
    test::Background second({KORVEL_BIN, "run", "--once"}, tmp / "run1.log", work);
    // It ends by itself, unless it runs its task beside the first.
    const bool ended = test::wait_until(
        [&] { return second.wait(0s) >= 0 || read_file(runs).find("start", 1) != std::string::npos; }, kBound);
    EXPECT_TRUE(ended);
    EXPECT_EQ(read_file(runs), "start " + (work / c.first).string() + "\n");
    EXPECT_EQ(second.wait(0s), 0) << read_file(tmp / "run1.log");
    test::RawDb db(stand_ins.home / "korvel.db");
    EXPECT_EQ(db.value("SELECT status || ' ' || ifnull(started_at, '-') FROM tasks WHERE id=2"), "Ready -");

    write_file(go, "");
    EXPECT_EQ(first.wait(kBound), 0) << read_file(tmp / "run0.log");
    EXPECT_EQ(read_file(runs), "start " + (work / c.first).string() + "\nstop " + (work / c.first).string() +
                                   "\nstart " + (work / c.second).string() + "\nstop " +
                                   (work / c.second).string() + "\n");
    EXPECT_EQ(db.value("SELECT group_concat(status, ' ') FROM tasks"), "Complete Complete");
    EXPECT_TRUE(fs::is_empty(stand_ins.home / "locks"));
}

TEST(BusyQueue, TwoNamesOfOneOutputNeverRunAtOnce) {
    const std::vector<TwoNames> cases = {
        {"hard link of an existing output",
         [](const fs::path& work) {
             write_file(work / "out" / "same.mkv", "old");
             fs::create_hard_link(work / "out" / "same.mkv", work / "out" / "other.mkv");
         },
         "out/same.mkv", "out/other.mkv", true},
        {"link to an output not made yet",
         [](const fs::path& work) { fs::create_symlink("same.mkv", work / "out" / "other.mkv"); }, "out/same.mkv",
         "out/other.mkv", false},
        {"chain of links, made by the first run under the chain's name",
         [](const fs::path& work) {
             fs::create_directories(work / "out" / "sub");
             fs::create_symlink("../same.mkv", work / "out" / "sub" / "link.mkv");
             fs::create_symlink("out/sub/link.mkv", work / "far.mkv");
         },
         "far.mkv", "out/same.mkv", true},
    };
    for (const TwoNames& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        expect_one_run_at_a_time(tmp, c);
    }
}

// The output's folder under a second name that shares no spelling with the
// first (a bind mount), the file not made before the second run starts: the
// folder there before the runs, and one that the first run makes.
TEST(BusyQueue, OneOutputFolderUnderTwoNamesNeverRunsTwiceAtOnce) {
    for (const std::string folder : {"", "new/"}) {
        SCOPED_TRACE(folder);
        test::TempDir tmp;
        const fs::path work = tmp / "work";  // the stand-ins' working folder
        fs::create_directories(work / "out");
        const test::BindMount other_name(work / "out", work / "mnt");
        if (!other_name.mounted()) GTEST_SKIP() << "no bind mount here: " << other_name.error();
        expect_one_run_at_a_time(tmp, {"", [](const fs::path&) {}, "out/" + folder + "same.mkv",
                                       "mnt/" + folder + "same.mkv", false});
    }
}

}  // namespace
}  // namespace korvel
