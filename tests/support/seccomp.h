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
    long number;        // SYS_openat, SYS_fallocate, ...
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
// and then lets it run, and gives the text that `body` returned. Nothing
// when the child did not finish: it died, or was still running after
// `guard_sec` (a guard against a hang only) and was killed.
std::optional<std::string> run_filtered(const std::vector<SyscallRule>& rules,
                                        const std::function<std::string()>& body,
                                        const std::function<void(const HeldCall&)>& on_held = {},
                                        double guard_sec = 120);

}  // namespace korvel::test
