// Standard output that makes the writer wait, that is full, or whose reader
// has gone: the listing commands deliver everything or say that they could
// not, and the runner's lines go on regardless.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/store_fixture.h"
#include "store/task.h"
#include "store/watch_folder.h"
#include "support/background.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::RawDb;
using test::RunOptions;
using test::TempDir;

// A korvel run whose standard output is the descriptor the test gives and
// whose standard error goes to a file.
class Started {
public:
    Started(const std::vector<std::string>& args, int out_fd, const fs::path& home, const fs::path& cwd,
            const fs::path& err_file) {
        std::vector<std::string> argv{KORVEL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(cwd.c_str()) != 0)
                _exit(126);
            setenv("KORVEL_HOME", home.c_str(), 1);
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
    }
    ~Started() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return pid_; }

    // Whether the program has ended (it is left to be reaped by `status`).
    bool ended() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }
    // Whether its main thread sleeps, as it does while it waits to write.
    bool sleeping() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
    }
    // Its exit status, -1 when a signal ended it.
    int status() {
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::string read_to_end(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return all;
        all.append(buf, static_cast<std::size_t>(n));
    }
}

class ConsoleOutput : public test::StoreTest {
protected:
    fs::path work = tmp / "work";
    fs::path err_file = tmp / "err.txt";

    ConsoleOutput() {
        fs::create_directories(work);
        open();  // the database and its tables
    }

    // `count` tasks, every fifth one Failed with a short error text, as one
    // statement (one commit).
    void fill(int count) {
        RawDb raw(db_file());
        raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(count) +
                 ") INSERT INTO tasks (source, output, preset_id, status, retry_count, max_retry, error_msg, "
                 "created_at, source_group, sort_order, progress_pct) SELECT '/媒体/片段_' || i || '.mp4', 'o', "
                 "'douyin-hd', CASE WHEN i % 5 = 0 THEN 'Failed' ELSE 'Complete' END, i % 5 = 0, 1, "
                 "CASE WHEN i % 5 = 0 THEN '编码失败 #' || i ELSE NULL END, '2024-05-01T12:00:00+08:00', 'g', 0, "
                 "100 FROM n");
    }

    RunOptions options() const {
        RunOptions o;
        o.cwd = work;
        o.env["KORVEL_HOME"] = home.string();
        return o;
    }

    std::string err() const { return test::read_file(err_file); }
};

// A parent may leave its pipe non-blocking: a write that finds the pipe full
// waits for the reader instead of dropping the rest.
TEST_F(ConsoleOutput, NonBlockingPipeWithALateReaderGetsEveryLine) {
    fill(3000);
    const auto whole = test::run_korvel({"queue", "list"}, options());
    ASSERT_EQ(whole.status, 0);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
    ASSERT_GT(whole.out.size(), static_cast<std::size_t>(capacity) * 2);

    Started run({"queue", "list"}, fds[1], home, work, err_file);
    close(fds[1]);
    // The reader comes once the pipe is full and the program either waits
    // for room or has ended.
    ASSERT_TRUE(test::wait_until([&] {
        int queued = 0;
        ioctl(fds[0], FIONREAD, &queued);
        return run.ended() || (queued >= capacity && run.sleeping());
    }, std::chrono::seconds(120)));
    const std::string got = read_to_end(fds[0]);
    close(fds[0]);
    EXPECT_EQ(run.status(), 0);
    EXPECT_EQ(got.size(), whole.out.size());
    EXPECT_TRUE(got == whole.out);
    EXPECT_EQ(err(), "");
}

// A reader that takes its time (a pager) keeps no other program from writing
// the store while the listing waits for it, and the rows read after the
// write show it.
TEST_F(ConsoleOutput, SlowReaderHoldsNoLockOnTheStore) {
    fill(3000);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
    Started run({"queue", "list"}, fds[1], home, work, err_file);
    close(fds[1]);
    ASSERT_TRUE(test::wait_until([&] {
        int queued = 0;
        ioctl(fds[0], FIONREAD, &queued);
        return queued >= capacity && run.sleeping();
    }, std::chrono::seconds(120)));
    {
        RawDb raw(db_file());
        raw.exec("PRAGMA busy_timeout=0; UPDATE tasks SET progress_pct=12.5 WHERE id=2999;");
    }
    const std::string got = read_to_end(fds[0]);
    close(fds[0]);
    EXPECT_EQ(run.status(), 0);
    EXPECT_NE(got.find("\n2999 Complete    0       12.5%  douyin-hd"), std::string::npos);
}

// The commands whose job is to print end with status 1 when their output did
// not get out: with a line on standard error for a failed write, and without
// one when the reader went away. The runner's lines are not its result.
TEST_F(ConsoleOutput, OutputThatCannotBeWrittenFailsTheListings) {
    const fs::path clip = tmp / "clip.mp4";
    ASSERT_TRUE(test::make_clip(clip, 0.4, 64, 48));
    struct Case {
        std::vector<std::string> args;
        bool listing;  // whether a lost output fails the command
    };
    const Case cases[] = {
        {{"queue", "list"}, true},   {{"watch", "list"}, true},       {{"presets", "list"}, true},
        {{"probe", clip.string()}, true}, {{"ffmpeg-check"}, true},   {{"run", "--once"}, false},
    };
    const std::string full_disk = "[错误] 写入标准输出失败: No space left on device (os error 28)\n";
    for (const bool empty : {true, false}) {
        if (!empty) {
            fill(20);
            auto store = open();
            ASSERT_TRUE(add_watch_folder(store, "/媒体/监听", "douyin-hd", 10).ok());
        }
        for (const Case& c : cases) {
            const std::string label = c.args[0] + (empty ? " (empty store)" : "");
            {
                const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
                ASSERT_GE(full, 0);
                Started run(c.args, full, home, work, err_file);
                close(full);
                EXPECT_EQ(run.status(), c.listing ? 1 : 0) << label << " to /dev/full";
                EXPECT_EQ(err(), c.listing ? full_disk : "") << label << " to /dev/full";
            }
            {
                int fds[2];
                ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
                close(fds[0]);  // the reader has gone before the first line
                Started run(c.args, fds[1], home, work, err_file);
                close(fds[1]);
                EXPECT_EQ(run.status(), c.listing ? 1 : 0) << label << " to a closed pipe";
                EXPECT_EQ(err(), "") << label << " to a closed pipe";
            }
        }
    }
}

// `queue list | head`: the reader takes the start of the table and goes.
TEST_F(ConsoleOutput, ReaderThatLeavesEarlyEndsTheListingQuietly) {
    fill(3000);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Started run({"queue", "list"}, fds[1], home, work, err_file);
    close(fds[1]);
    char start[512];
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof start)) {
        const ssize_t n = read(fds[0], start + got, sizeof start - static_cast<std::size_t>(got));
        ASSERT_GT(n, 0);
        got += n;
    }
    close(fds[0]);
    EXPECT_EQ(std::string(start, 3), "ID ");
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(err(), "");
}

}  // namespace
}  // namespace korvel
