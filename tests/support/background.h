#pragma once
// Programs started in the background for tests that end them from outside,
// each in a process group of its own so that it can be killed together with
// the children it started (an ffmpeg run, a shell loop's commands).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvel::test {

class Background {
public:
    // Starts argv[0] (a path, or a name found on PATH) with standard input
    // empty and both output streams appended to `log`. The environment is
    // the test's own.
    Background(const std::vector<std::string>& argv, const std::filesystem::path& log,
               const std::filesystem::path& cwd);
    // Kills the whole group if it is still there and reaps the leader.
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }

    // Sends `sig` to the leader only.
    void signal_leader(int sig) const;
    // SIGKILL to every process of the group, then waits (up to `limit`) until
    // none is left. False when some process outlived the limit.
    bool kill_group(std::chrono::seconds limit = std::chrono::seconds(30));
    // Waits for the leader to end (up to `limit`); its exit status, or -1
    // when it ended by a signal or did not end in time.
    int wait(std::chrono::seconds limit);
    // The signal that ended the leader, once it has been waited for; 0 when
    // it exited by itself.
    int end_signal() const;
    // Whether any process of the group still exists.
    bool group_alive() const;

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Polls `done` every 50 ms until it holds or `limit` passes; gives its last
// value. Only an upper bound so that a test stops by itself.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit);

}  // namespace korvel::test
