// The test support that runs a piece of a test in a filtered child: what the
// parent gets back for each way the piece can end.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "support/seccomp.h"

namespace korvel {
namespace {

using test::SyscallRule;

TEST(RunFiltered, GivesTheTextOnlyOfABodyThatReturnedWithoutAFailure) {
    // Without seccomp support the test is skipped, and the reason run_filtered can't work becomes
    // the skip message.
    if (const auto why = test::seccomp_unavailable()) GTEST_SKIP() << *why;
    const std::vector<SyscallRule> refuse_getpgid = {{SYS_getpgid, ENOTTY}};
    // More rules than the kernel takes in one filter.
    std::vector<SyscallRule> too_many;
    // Each of the 3000 rules has a distinct number. The kernel refuses a filter this large with
    // "Invalid argument", so the body must never run and no text is given.
    for (long n = 0; n < 3000; ++n) too_many.push_back({0x7000000 + n, EPERM});
    struct Case {
        const char* what;
        const std::vector<SyscallRule>& rules;
        std::function<std::string()> body;
        std::optional<std::string> given;
        // Each case expects either no failure or exactly one. When there is one, its message must
        // contain this text.
        const char* failure;  // in the parent's record; nullptr: none
    };
    const Case cases[] = {
        {"returned", refuse_getpgid,
         [] {
             // errno is cleared first so the ENOTTY check reflects only this call, which the
             // filter should refuse.
             errno = 0;
             return ::syscall(SYS_getpgid, 0) == -1 && errno == ENOTTY ? std::string("filtered") : "not filtered";
         },
         "filtered", nullptr},
        {"threw", refuse_getpgid, []() -> std::string { throw std::runtime_error("lost its way"); }, std::nullopt,
         "the body threw: lost its way"},
        {"failed an expectation", refuse_getpgid,
         [] {
             // This failure happens inside the filtered child. It must reach the parent as one
             // nonfatal failure, and the body's text must be withheld even though it returned.
             EXPECT_EQ(1 + 1, 3) << "counted in the child";
             return std::string("text");
         },
         std::nullopt, "counted in the child"},
        {"was never run", too_many, [] { return std::string("ran"); }, std::nullopt,
         "seccomp filter refused: Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::TestPartResultArray recorded;
        std::optional<std::string> given;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &recorded);
            // The fake reporter catches results on this thread only. Failures relayed by
            // run_filtered land in `recorded` and don't fail this test. Its scope ends before the
            // checks below, so those report normally.
            given = test::run_filtered(c.rules, c.body);
        }
        EXPECT_EQ(given, c.given);
        // A body that returns cleanly records nothing. The threw, failed and never-run cases each
        // record exactly one failure.
        EXPECT_EQ(recorded.size(), c.failure != nullptr ? 1 : 0);
        if (c.failure != nullptr && recorded.size() == 1) {
            EXPECT_TRUE(recorded.GetTestPartResult(0).nonfatally_failed());
            EXPECT_NE(std::string(recorded.GetTestPartResult(0).message()).find(c.failure), std::string::npos)
                << recorded.GetTestPartResult(0).message();
        }
    }
}

}  // namespace
}  // namespace korvel
