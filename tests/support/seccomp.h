#pragma once
// A piece of a test run in a forked child under a seccomp filter, for faults
// that the file system does not give on demand: chosen system calls of the
// child fail with a chosen error, or are held until the test has seen them
// (and changed what they will meet), and then run as the child made them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace korvel::test {

struct SyscallRule {
    long number;        // SYS_openat, SYS_fallocate, ... of this machine's <sys/syscall.h>
    int fail_with = 0;  // the error the call fails with, never run; 0: the call is held
};

// A system call of the child, held while the test's handler runs.
struct HeldCall {
    pid_t pid;
    long number;
    std::uint64_t args[6];
    // The text that argument `i` points to in the child (a path); empty when
    // it cannot be read.
    std::string string_arg(int i) const;
};

// Runs `body` in a forked child whose system calls follow `rules` (the
// others run as usual), hands each held call to `on_held` in this process
// and then lets it run, and gives the text that `body` returned. The child
// never goes back into the test program: it ends once `body` does.
//
// Nothing when the body did not return its text: the test fails here, with
// the reason, when the filter was refused or a held call could not be let
// run, when the body threw, or when it failed an expectation (those of the
// child are recorded only this way); it does not fail here when the child
// died, left by itself, or was still running after `guard_sec` (a guard
// against a hang only) and was killed.
std::optional<std::string> run_filtered(const std::vector<SyscallRule>& rules,
                                        const std::function<std::string()>& body,
                                        const std::function<void(const HeldCall&)>& on_held = {},
                                        double guard_sec = 120);

// Why run_filtered cannot be used on this machine (no filter is made for its
// architecture, or the kernel refuses a filter or the holding of calls);
// nothing when it can. A test that needs it skips with the reason:
//     if (const auto why = test::seccomp_unavailable()) GTEST_SKIP() << *why;
std::optional<std::string> seccomp_unavailable();

}  // namespace korvel::test
