#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.h"

extern char** environ;

namespace korvel {

namespace {

void close_handle(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Releases a spawn attribute object on every way out.
struct FileActions {
    posix_spawn_file_actions_t actions;
    bool ready = false;
    ~FileActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

// Releases a spawn attribute object on every way out.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    bool ready = false;
    ~SpawnAttributes() {
        if (ready) posix_spawnattr_destroy(&attr);
    }
};

StartError start_error(int code) { return StartError{code == ENOENT, os_error_text(code)}; }

// The children started and not yet reaped. A child is added in the same hold
// that starts it, removed in the same hold that reaps it and signalled only
// in a hold, so an id listed here is always still ours and no signal reaches
// a process that took a reaped child's id.
struct LiveChildren {
    std::mutex mutex;
    std::vector<pid_t> ids;
};

LiveChildren& live_children() {
    // Never destroyed: a request to end the program may come during exit.
    static LiveChildren* children = new LiveChildren;
    return *children;
}

// The signal state a child starts with: nothing blocked, and SIGPIPE, which
// this program ignores for itself, back to its default. Handlers are reset by
// the start itself.
int set_child_signals(posix_spawnattr_t& attr) {
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    int rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
}

}  // namespace

// ---- PipeReader ----

PipeReader::~PipeReader() { close(); }

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

void PipeReader::close() { close_handle(handle_); }

Result<std::size_t> PipeReader::read_some(char* buffer, std::size_t size) {
    if (handle_ < 0) return std::size_t{0};
    for (;;) {
        const ssize_t n = ::read(handle_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return fail(last_os_error_text());
    }
}

// ---- LineReader ----

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops a character cut short at the end of `text`.
void drop_partial_end(std::string& text) {
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 3 && is_continuation(text[lead - 1])) --lead;
    if (lead == 0) return;
    const auto b = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (text.size() - (lead - 1) < length) text.resize(lead - 1);
}

}  // namespace

void LineReader::keep(std::string& line, const char* bytes, std::size_t size) {
    if (cut_ == LineCut::KeepStart) {
        const std::size_t room = line.size() < limit_ ? limit_ - line.size() : 0;
        if (size > room) cut_short_ = true;
        line.append(bytes, size < room ? size : room);
        return;
    }
    line.append(bytes, size);
    // Trimmed now and then rather than at every read, so that a long line
    // costs one move per `limit` bytes.
    if (line.size() > 2 * limit_) {
        line.erase(0, line.size() - limit_);
        cut_short_ = true;
    }
}

void LineReader::finish(std::string& line, bool ended_with_feed) {
    if (cut_ == LineCut::KeepStart) {
        if (!cut_short_) return;
        drop_partial_end(line);
        if (ended_with_feed) line.push_back('\n');
        return;
    }
    if (line.size() > limit_) {
        line.erase(0, line.size() - limit_);
        cut_short_ = true;
    }
    if (!cut_short_) return;
    std::size_t start = 0;
    while (start < line.size() && start < 3 && is_continuation(line[start])) ++start;
    line.erase(0, start);
}

Result<bool> LineReader::read_line(std::string& line) {
    line.clear();
    cut_short_ = false;
    bool read_any = false;
    for (;;) {
        if (pos_ < len_) {
            read_any = true;
            const char* start = buffer_ + pos_;
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start + 1) : len_ - pos_;
            keep(line, start, take);
            pos_ += take;
            if (nl) {
                finish(line, true);
                return true;
            }
        }
        auto got = pipe_.read_some(buffer_, sizeof buffer_);
        if (!got) return fail(got.error());
        if (*got == 0) {
            finish(line, false);
            return read_any;
        }
        pos_ = 0;
        len_ = *got;
    }
}

// ---- ChildProcess ----

Result<ChildProcess, StartError> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                     const InheritedLocks& locks) {
    // An argument holding a NUL byte cannot reach the child whole; it is
    // refused rather than cut short.
    if (program.find('\0') != std::string::npos) return fail_with(StartError{false, os_error_text(EINVAL)});
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos) return fail_with(StartError{false, os_error_text(EINVAL)});

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        close_handle(out_pipe[0]);
        close_handle(out_pipe[1]);
        close_handle(err_pipe[0]);
        close_handle(err_pipe[1]);
    };
    // A step of the set-up that failed with `code`: nothing was started.
    auto give_up = [&](int code) {
        close_all();
        return fail_with(StartError{false, os_error_text(code)});
    };
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return give_up(errno);

    FileActions fa;
    int rc = posix_spawn_file_actions_init(&fa.actions);
    if (rc != 0) return give_up(rc);
    fa.ready = true;
    // dup2 clears close-on-exec on the child's copies 1 and 2 only, and a
    // dup2 of a handle onto itself on that handle alone: each lock handed on.
    for (const FileLock* lock : locks) {
        if (rc == 0 && lock && lock->held()) {
            const int fd = static_cast<int>(lock->handle_);
            rc = posix_spawn_file_actions_adddup2(&fa.actions, fd, fd);
        }
    }
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, out_pipe[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, err_pipe[1], 2);
    if (rc != 0) return give_up(rc);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    SpawnAttributes sa;
    rc = posix_spawnattr_init(&sa.attr);
    if (rc != 0) return give_up(rc);
    sa.ready = true;
    rc = set_child_signals(sa.attr);
    if (rc != 0) return give_up(rc);

    pid_t pid = -1;
    {
        LiveChildren& live = live_children();
        std::lock_guard hold(live.mutex);
        rc = posix_spawnp(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), environ);
        if (rc == 0) live.ids.push_back(pid);
    }
    close_handle(out_pipe[1]);
    close_handle(err_pipe[1]);
    if (rc != 0) {
        close_all();
        return fail_with(start_error(rc));
    }

    ChildProcess child;
    child.pid_ = pid;
    child.out_ = PipeReader(out_pipe[0]);
    child.err_ = PipeReader(err_pipe[0]);
    return child;
}

ChildProcess::~ChildProcess() = default;

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      waited_(other.waited_),
      status_(other.status_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        pid_ = other.pid_;
        waited_ = other.waited_;
        status_ = other.status_;
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        other.pid_ = -1;
    }
    return *this;
}

Status ChildProcess::terminate() {
    if (pid_ < 0 || waited_) return Unit{};
    // Signalled in the hold (see LiveChildren): while it is held here the
    // child is not reaped, so its id is still the child's. A program that is
    // ending keeps the hold once it has reaped its children, and the signal
    // is never sent then.
    std::lock_guard hold(live_children().mutex);
    if (::kill(pid_, SIGKILL) != 0) return fail(last_os_error_text());
    return Unit{};
}

Result<ExitStatus> ChildProcess::wait() {
    if (waited_) return status_;
    if (pid_ < 0) return fail(os_error_text(ECHILD));
    // First wait for the end without reaping it, then reap it and strike it
    // from the live children in one hold (see LiveChildren).
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno == EINTR) continue;
        const std::string error = last_os_error_text();
        // A program that is ending reaps its children itself and keeps the
        // live children held (end_children_for_exit): its wait must not
        // return with the error of a child already gone, so it waits for the
        // hold, which it never gets then.
        std::lock_guard hold(live_children().mutex);
        return fail(error);
    }
    int raw = 0;
    {
        LiveChildren& live = live_children();
        std::lock_guard hold(live.mutex);
        for (;;) {
            const pid_t r = ::waitpid(pid_, &raw, 0);
            if (r == pid_) break;
            if (r < 0 && errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        live.ids.erase(std::remove(live.ids.begin(), live.ids.end(), pid_), live.ids.end());
    }
    waited_ = true;
    if (WIFEXITED(raw))
        status_ = WEXITSTATUS(raw);
    else
        status_ = std::nullopt;
    return status_;
}

void end_children_for_exit() {
    LiveChildren& live = live_children();
    // Held for good: the program ends before anyone else could take it.
    live.mutex.lock();
    for (const pid_t id : live.ids) ::kill(id, SIGKILL);
    for (const pid_t id : live.ids) {
        while (::waitpid(id, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// ---- PendingCapture ----

PendingCapture::PendingCapture(PendingCapture&& other) noexcept : child_(std::move(other.child_)) {
    other.child_.reset();
}

PendingCapture& PendingCapture::operator=(PendingCapture&& other) noexcept {
    if (this != &other) {
        end_child();
        child_ = std::move(other.child_);
        other.child_.reset();
    }
    return *this;
}

PendingCapture::~PendingCapture() { end_child(); }

void PendingCapture::end_child() {
    if (!child_) return;
    (void)child_->terminate();
    (void)child_->wait();
    child_.reset();
}

Result<PendingCapture, StartError> start_capture(const std::string& program, const std::vector<std::string>& args) {
    auto started = ChildProcess::start(program, args);
    if (!started) return fail_with(started.error());
    return PendingCapture(std::move(*started));
}

Result<CapturedRun, StartError> PendingCapture::finish() {
    if (!child_) return fail_with(StartError{false, os_error_text(ECHILD)});
    ChildProcess& child = *child_;

    CapturedRun run;
    PipeReader* pipes[2] = {&child.stdout_pipe(), &child.stderr_pipe()};
    std::string* sinks[2] = {&run.out, &run.err};
    std::optional<std::string> read_error;
    char buffer[8192];
    while (pipes[0]->is_open() || pipes[1]->is_open()) {
        pollfd fds[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (!pipes[i]->is_open()) continue;
            fds[count].fd = pipes[i]->handle_;
            fds[count].events = POLLIN;
            fds[count].revents = 0;
            which[count] = i;
            ++count;
        }
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            read_error = last_os_error_text();
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            const int i = which[k];
            auto got = pipes[i]->read_some(buffer, sizeof buffer);
            if (!got) {
                read_error = got.error();
                pipes[i]->close();
            } else if (*got == 0) {
                pipes[i]->close();
            } else {
                sinks[i]->append(buffer, *got);
            }
        }
    }
    // Closing what is left lets a child blocked on a full pipe end.
    pipes[0]->close();
    pipes[1]->close();
    auto status = child.wait();
    child_.reset();  // waited for, whatever the wait gave
    if (!status) return fail_with(StartError{false, status.error()});
    if (read_error) return fail_with(StartError{false, *read_error});
    run.status = *status;
    return run;
}

Result<CapturedRun, StartError> run_to_end(const std::string& program, const std::vector<std::string>& args) {
    auto started = start_capture(program, args);
    if (!started) return fail_with(started.error());
    return started->finish();
}

}  // namespace korvel
