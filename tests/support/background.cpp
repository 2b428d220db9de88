#include "support/background.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvel::test {

Background::Background(const std::vector<std::string>& argv, const std::filesystem::path& log,
                       const std::filesystem::path& cwd) {
    // Everything the child needs is prepared before the fork.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot open " + log.string());
    const std::string dir = cwd.string();

    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(out);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // As from an interactive shell, whatever the test runner was given.
        for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // Also from this side, so that the group exists before any kill below.
    ::setpgid(pid_, pid_);
    ::close(out);
}

Background::~Background() {
    if (group_alive() || !reaped_) kill_group();
}

void Background::signal_leader(int sig) const { ::kill(pid_, sig); }

bool Background::reap(bool block) {
    if (reaped_) return true;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        status_ = st;
    }
    return reaped_;
}

namespace {

// State and process group of the /proc/<pid>/stat (or task stat) file.
bool read_stat(const std::filesystem::path& file, char& state, long& pgrp) {
    std::ifstream stat(file);
    std::string line;
    if (!std::getline(stat, line)) return false;
    // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    long ppid = 0;
    return static_cast<bool>(rest >> state >> ppid >> pgrp);
}

// A zombie leader whose other threads still run has not let go of its files.
bool any_thread_alive(const std::filesystem::path& proc_entry) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc_entry / "task", ec)) {
        char state = 0;
        long pgrp = 0;
        if (read_stat(task.path() / "stat", state, pgrp) && state != 'Z' && state != 'X') return true;
    }
    return false;
}

}  // namespace

// A process of the group with a thread that is not a zombie. Orphaned
// zombies count as gone: whether they are reaped depends on the machine's
// first process.
bool Background::group_alive() const {
    if (::kill(-pid_, 0) != 0) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        char state = 0;
        long pgrp = 0;
        if (!read_stat(entry.path() / "stat", state, pgrp) || pgrp != pid_) continue;
        if (state != 'Z' || any_thread_alive(entry.path())) return true;
    }
    return false;
}

bool Background::kill_group(std::chrono::seconds limit) {
    ::kill(-pid_, SIGKILL);
    return wait_until(
        [this] {
            reap(false);
            // The group's other members are reaped by init once orphaned.
            return reaped_ && !group_alive();
        },
        limit);
}

int Background::wait(std::chrono::seconds limit) {
    if (!wait_until([this] { return reap(false); }, limit)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int Background::end_signal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace korvel::test
