#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/background.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Starts `program` with `locks` and gives its standard output.
std::string output_of(const std::string& program, const std::vector<std::string>& args,
                      const InheritedLocks& locks = {}) {
    auto child = ChildProcess::start(program, args, locks);
    if (!child) return "start failed: " + child.error().text;
    LineReader reader(child->stdout_pipe(), 1 << 20, LineCut::KeepStart);
    std::string all;
    std::string line;
    while (true) {
        auto got = reader.read_line(line);
        if (!got || !*got) break;
        all += line;
    }
    (void)child->wait();
    return all;
}

// What each open handle of a shell names.
std::string handles_of_child(const InheritedLocks& locks = {}) {
    return output_of("sh", {"-c", "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done"}, locks);
}

TEST(ChildProcess, ArgumentsReachTheChildAsBytesWithoutAShell) {
    // Blanks, a shell variable, a glob and a byte that is not UTF-8 must all
    // arrive as they are, one argument each.
    auto run = run_to_end("printf", {"[%s]", "a b", "$HOME", "*", "\xff\xfe", ""});
    ASSERT_TRUE(run.ok()) << run.error().text;
    EXPECT_EQ(run->out, "[a b][$HOME][*][\xff\xfe][]");
    EXPECT_EQ(run->status, ExitStatus(0));
}

TEST(ChildProcess, StandardInputIsEmpty) {
    auto run = run_to_end("cat", {});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->status, ExitStatus(0));
}

TEST(ChildProcess, ExitStatusAndBothOutputs) {
    struct Case {
        const char* script;
        ExitStatus status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"printf out; printf err >&2; exit 3", 3, "out", "err"},
        {"exit 255", 255, "", ""},
        {"printf x; kill -9 $$", std::nullopt, "x", ""},
    };
    for (const auto& c : cases) {
        auto run = run_to_end("sh", {"-c", c.script});
        ASSERT_TRUE(run.ok()) << c.script;
        EXPECT_EQ(run->status, c.status) << c.script;
        EXPECT_EQ(run->out, c.out) << c.script;
        EXPECT_EQ(run->err, c.err) << c.script;
    }
}

TEST(ChildProcess, ChattyChildOnBothPipesDoesNotBlock) {
    // Far more than a pipe holds, first on standard error, then on standard
    // output: reading one pipe after the other would hang.
    auto run = run_to_end("sh", {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->err.size(), 3000000u);
    EXPECT_EQ(run->out.size(), 2000000u);
    EXPECT_EQ(run->status, ExitStatus(0));
}

TEST(ChildProcess, MissingProgramIsToldApartFromOtherStartFailures) {
    TempDir dir;
    test::write_file(dir / "not-executable", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "not-executable", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
    ScopedEnv path("PATH", dir.path().string());

    auto missing = ChildProcess::start("korvel-no-such-program", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found);
    EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos) << missing.error().text;

    auto denied = run_to_end("not-executable", {});
    ASSERT_FALSE(denied.ok());
    EXPECT_FALSE(denied.error().not_found);
    EXPECT_NE(denied.error().text.find("(os error 13)"), std::string::npos) << denied.error().text;

    // A NUL byte would cut the argument short: nothing is started.
    ScopedEnv system_path("PATH", "/usr/bin:/bin");
    auto nul = run_to_end("printf", {"[%s]", std::string("a\0b", 3)});
    ASSERT_FALSE(nul.ok());
    EXPECT_FALSE(nul.error().not_found);
    EXPECT_NE(nul.error().text.find("(os error 22)"), std::string::npos) << nul.error().text;
}

TEST(ChildProcess, TerminateEndsARunningChildWithoutExitCode) {
    auto child = ChildProcess::start("sleep", {"600"});
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child->terminate().ok());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, std::nullopt);
    // A second wait and a late terminate report the same end.
    EXPECT_TRUE(child->terminate().ok());
    auto again = child->wait();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, std::nullopt);
}

TEST(PendingCapture, TwoRunAtOnceAndFinishInEitherOrder) {
    TempDir tmp;
    const std::string mark = (tmp / "second-started").string();
    // The first ends only once the second has started (or after a minute,
    // a guard against a hang: then it says so).
    auto first = start_capture(
        "sh", {"-c", "i=0; while [ ! -e \"$0\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done;"
                     " [ -e \"$0\" ] && echo together || echo alone; echo err >&2",
               mark});
    auto second = start_capture("sh", {"-c", ": > \"$0\"; echo second; exit 3", mark});
    ASSERT_TRUE(first.ok() && second.ok());
    auto a = first->finish();
    auto b = second->finish();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->out, "together\n");
    EXPECT_EQ(a->err, "err\n");
    EXPECT_EQ(a->status, ExitStatus(0));
    EXPECT_EQ(b->out, "second\n");
    EXPECT_EQ(b->status, ExitStatus(3));
    // Spent: a second finish waits for nothing.
    EXPECT_FALSE(second->finish().ok());
}

TEST(PendingCapture, DroppedUnfinishedEndsItsChildAndReapsIt) {
    TempDir tmp;
    const fs::path pid_file = tmp / "pid";
    std::string pid;
    {
        // A child that would never end by itself, its output unread.
        auto run = start_capture("sh", {"-c", "echo $$ > \"$0\"; exec sleep 600", pid_file.string()});
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(test::wait_until(
            [&] {
                pid = fs::exists(pid_file) ? test::read_file(pid_file) : "";
                return pid.ends_with("\n");
            },
            std::chrono::seconds(60)));
        pid.pop_back();
        // Moved, the new owner is the one that ends it.
        PendingCapture moved = std::move(*run);
    }
    // Gone, not left as a zombie: nothing of that id remains.
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << pid;
}

TEST(ChildProcess, NothingReturnsForAChildThatAnEndingProgramReaped) {
    // A request to end the program reaps every child on a thread of its own
    // (end_children_for_exit) and then ends the program. A wait that comes
    // too late for its child must not return meanwhile with "no child", or
    // a run would report that failure on its way out; a terminate must not
    // signal the reaped child's id, which another process may have by then.
    // Each tried in a process of its own, which is killed at the end.
    struct Case {
        const char* call;
        void (*late)(ChildProcess&);
    };
    const Case cases[] = {
        {"wait", [](ChildProcess& c) { (void)c.wait(); }},
        {"terminate", [](ChildProcess& c) { (void)c.terminate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        TempDir tmp;
        const fs::path returned = tmp / "returned";
        const pid_t helper = ::fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            auto child = ChildProcess::start("sleep", {"600"});
            int reaped[2];
            if (!child || ::pipe(reaped) != 0) ::_exit(2);
            std::thread ending([&] {
                end_children_for_exit();
                const char one = 1;
                (void)!::write(reaped[1], &one, 1);
                for (;;) ::pause();
            });
            ending.detach();
            char one;
            (void)!::read(reaped[0], &one, 1);
            c.late(*child);
            test::write_file(returned, "returned");
            ::_exit(0);
        }
        // The helper's main thread either returns from its call or blocks in
        // a lock that is never released.
        const fs::path syscall = "/proc/" + std::to_string(helper) + "/syscall";
        auto in_lock = [&] {
            std::ifstream f(syscall);
            std::string number;
            return f >> number && number == std::to_string(SYS_futex);
        };
        const bool settled =
            test::wait_until([&] { return fs::exists(returned) || in_lock(); }, std::chrono::seconds(60));
        ::kill(helper, SIGKILL);
        ::waitpid(helper, nullptr, 0);
        EXPECT_TRUE(settled);
        EXPECT_FALSE(fs::exists(returned)) << "the " << c.call << " returned";
    }
}

TEST(ChildProcess, LinesOnStdoutWhileAnotherThreadDrainsStderr) {
    // The shape of a supervised run: lines read on this thread, standard
    // error collected by a thread that owns its pipe.
    auto child = ChildProcess::start(
        "sh", {"-c", "head -c 200000 /dev/zero >&2; printf 'a=1\\nb=2\\r\\n'; printf tail; exit 4"});
    ASSERT_TRUE(child.ok());
    std::string collected;
    std::thread collector([pipe = child->take_stderr(), &collected]() mutable {
        LineReader reader(pipe, 1 << 20, LineCut::KeepEnd);
        std::string line;
        while (true) {
            auto got = reader.read_line(line);
            if (!got || !*got) break;
            collected += line;
        }
    });
    LineReader reader(child->stdout_pipe(), 1 << 20, LineCut::KeepStart);
    std::vector<std::string> lines;
    std::string line;
    while (true) {
        auto got = reader.read_line(line);
        ASSERT_TRUE(got.ok());
        if (!*got) break;
        lines.push_back(line);
    }
    auto status = child->wait();
    collector.join();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, ExitStatus(4));
    EXPECT_EQ(lines, (std::vector<std::string>{"a=1\n", "b=2\r\n", "tail"}));
    EXPECT_EQ(collected.size(), 200000u);
}

TEST(LineReader, LongLinesAreCutOnACharacterBoundary) {
    // "界" is three bytes, so a cut at 8 bytes lands inside one; the long
    // line is longer than the reader's buffer and than twice its limit.
    const std::string script =
        "printf 'abc\\n0123456789\\n\xe7\x95\x8c\xe7\x95\x8c\xe7\x95\x8c\\n'; "
        "head -c 1000000 /dev/zero | tr '\\0' y; printf 'Z\\ntail'";
    struct Case {
        LineCut cut;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {LineCut::KeepStart, {"abc\n", "01234567\n", "界界\n", "yyyyyyyy\n", "tail"}},
        {LineCut::KeepEnd, {"abc\n", "3456789\n", "界界\n", "yyyyyyZ\n", "tail"}},
    };
    for (const Case& c : cases) {
        auto child = ChildProcess::start("sh", {"-c", script});
        ASSERT_TRUE(child.ok());
        LineReader reader(child->stdout_pipe(), 8, c.cut);
        std::vector<std::string> lines;
        std::string line;
        for (;;) {
            auto got = reader.read_line(line);
            ASSERT_TRUE(got.ok());
            if (!*got) break;
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
        ASSERT_TRUE(child->wait().ok());
    }
}

TEST(ChildProcess, HoldsTheLocksHandedToItAndNoOthers) {
    TempDir tmp;
    auto first = FileLock::try_lock(tmp / "first.lock");
    auto second = FileLock::try_lock(tmp / "second.lock");
    ASSERT_TRUE(first.ok() && first->has_value() && second.ok() && second->has_value());
    const FileLock& a = **first;
    const FileLock& b = **second;

    const std::string with_first = handles_of_child({&a});
    EXPECT_NE(with_first.find((tmp / "first.lock").string()), std::string::npos) << with_first;
    EXPECT_EQ(with_first.find("second.lock"), std::string::npos) << with_first;

    const std::string with_both = handles_of_child({&a, &b});
    EXPECT_NE(with_both.find("first.lock"), std::string::npos) << with_both;
    EXPECT_NE(with_both.find("second.lock"), std::string::npos) << with_both;

    // A child started without them, also while another child holds them.
    auto holder = ChildProcess::start("sleep", {"600"}, {&a, &b});
    ASSERT_TRUE(holder.ok());
    const std::string without = handles_of_child();
    EXPECT_EQ(without.find(".lock"), std::string::npos) << without;
    ASSERT_TRUE(holder->terminate().ok());
    ASSERT_TRUE(holder->wait().ok());
}

TEST(ChildProcess, StartsWithNothingBlockedAndBrokenPipesAtTheirDefault) {
    // As the console program sets itself up: SIGPIPE ignored, the requests
    // to end blocked (here on this thread, which starts the child).
    struct sigaction ignore {};
    struct sigaction old_pipe {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    sigset_t ends;
    sigset_t old_mask;
    sigemptyset(&ends);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, sig);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &ends, &old_mask), 0);

    // Read by the child itself: a shell would clear its mask first.
    const std::string status = output_of("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
    // SIGPIPE is signal 13: bit 12 of the ignored set.
    const auto at = status.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status;
    const unsigned long long ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

}  // namespace
}  // namespace korvel
