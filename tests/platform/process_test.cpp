#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace korvel {
namespace {

using test::ScopedEnv;
using test::TempDir;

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

}  // namespace
}  // namespace korvel
