#include "support/seccomp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel::test {

namespace {

// The architecture whose system call numbers <sys/syscall.h> gives; 0 where
// the filter knows none, and no filter is installed.
#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;
#endif

// How the child ended, as its exit status.
enum ChildEnd : int {
    kReturned = 0,  // the body returned, and failed no expectation
    kRefused = 1,   // the filter was refused; no body ran
    kFailed = 2,    // the body threw, or failed an expectation
};

// Installs the filter for this process; the listener of its held calls
// (-1 when no call is held), or -2 with `why` set.
int install_filter(const std::vector<SyscallRule>& rules, std::string& why) {
    if (kArch == 0) {
        why = "no seccomp filter is made for this machine's architecture";
        return -2;
    }
    std::vector<sock_filter> prog = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    bool holds = false;
    for (const SyscallRule& r : rules) {
        holds = holds || r.fail_with == 0;
        const std::uint32_t action =
            r.fail_with == 0 ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ERRNO | (r.fail_with & SECCOMP_RET_DATA);
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.number), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // Without it only a privileged process may install a filter.
    const long r = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
                       ? -1
                       : ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                   holds ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &fprog);
    if (r < 0) {
        why = std::string("seccomp filter refused: ") + std::strerror(errno);
        return -2;
    }
    return holds ? static_cast<int>(r) : -1;
}

// A message of one byte with room for one descriptor.
struct FdMessage {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};

    FdMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

void send_fd(int sock, int fd) {
    FdMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    (void)::sendmsg(sock, &m.msg, 0);
}

// The descriptor sent over `sock`, or -1 when the other end closed first.
int receive_fd(int sock) {
    FdMessage m;
    if (::recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC) <= 0) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

void write_text(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string HeldCall::string_arg(int i) const {
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return {};
    std::string text;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Page by page: the text may end just before memory that is not mapped.
    for (std::uint64_t at = args[i]; text.size() < 65536;) {
        char buf[4096];
        const std::size_t want = std::min<std::uint64_t>(sizeof buf, page - at % page);
        const ssize_t n = ::pread(mem, buf, want, static_cast<off_t>(at));
        if (n <= 0) {
            text.clear();
            break;
        }
        const char* end = static_cast<const char*>(std::memchr(buf, '\0', static_cast<std::size_t>(n)));
        text.append(buf, end != nullptr ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(n));
        if (end != nullptr) break;
        at += static_cast<std::uint64_t>(n);
    }
    ::close(mem);
    return text;
}

namespace {

// The child is a copy of the whole test program: whatever the body does, it
// ends here, and what went wrong is told to the parent, which records it.
[[noreturn]] void run_child(const std::vector<SyscallRule>& rules, const std::function<std::string()>& body,
                            int result, int sock) {
    ChildEnd end = kFailed;
    std::string text;
    ::testing::TestPartResultArray failures;
    try {
        const int listener = install_filter(rules, text);
        if (listener == -2) {
            end = kRefused;
        } else {
            if (listener >= 0) {
                send_fd(sock, listener);
                ::close(listener);
            }
            ::close(sock);
            // This thread may hold the reporter of an expectation the test
            // itself checks: both are taken over here.
            using Reporter = ::testing::ScopedFakeTestPartResultReporter;
            Reporter all(Reporter::INTERCEPT_ALL_THREADS, &failures);
            Reporter here(Reporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            text = body();
            end = kReturned;
        }
    } catch (const std::exception& e) {
        text = std::string("the body threw: ") + e.what();
    } catch (...) {
        text = "the body threw something other than a std::exception";
    }
    std::string failed;
    for (int i = 0; i < failures.size(); ++i) {
        const ::testing::TestPartResult& f = failures.GetTestPartResult(i);
        if (!f.failed()) continue;
        failed += std::string(f.file_name() != nullptr ? f.file_name() : "?") + ":" +
                  std::to_string(f.line_number()) + ": " + f.message() + "\n";
    }
    if (!failed.empty()) {
        text = end == kReturned ? failed : failed + text;
        end = kFailed;
    }
    write_text(result, text);
    ::_exit(end);
}

struct Outcome {
    enum Kind { Returned, Refused, Failed, Unfinished } kind = Unfinished;
    std::string text;  // the body's, or what went wrong
};

Outcome run_watched(const std::vector<SyscallRule>& rules, const std::function<std::string()>& body,
                    const std::function<void(const HeldCall&)>& on_held, double guard_sec) {
    int result[2];
    int sock[2];
    if (::pipe2(result, O_CLOEXEC) != 0) return {};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
        ::close(result[0]);
        ::close(result[1]);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        ::close(sock[0]);
        run_child(rules, body, result[1], sock[1]);
    }
    ::close(result[1]);
    ::close(sock[1]);
    if (pid < 0) {
        ::close(result[0]);
        ::close(sock[0]);
        return {};
    }
    // The child sends the listener before its first held call, or closes
    // the socket without one.
    const int listener = receive_fd(sock[0]);
    ::close(sock[0]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guard_sec);
    std::string text;
    std::string unheld;  // why a held call could not be let run
    bool ended = false;
    pollfd fds[2] = {{result[0], POLLIN, 0}, {listener, POLLIN, 0}};
    while (!ended && unheld.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            seccomp_notif req{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) == 0) {
                HeldCall call{static_cast<pid_t>(req.pid), req.data.nr, {}};
                for (int i = 0; i < 6; ++i) call.args[i] = req.data.args[i];
                if (on_held) on_held(call);
                seccomp_notif_resp resp{};
                resp.id = req.id;
                resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                // ENOENT: the call is gone, with a child killed meanwhile.
                if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp) != 0 && errno != ENOENT) {
                    unheld = std::string("a held call could not be let run: ") + std::strerror(errno);
                }
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            fds[1].fd = -1;  // the child has gone; its output is still to be read
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            const ssize_t n = ::read(result[0], buf, sizeof buf);
            if (n > 0) text.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) ended = true;
        }
    }
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(result[0]);
    if (listener >= 0) ::close(listener);
    if (!unheld.empty()) return {Outcome::Refused, unheld};
    if (!ended || !WIFEXITED(status)) return {};
    switch (WEXITSTATUS(status)) {
        case kReturned: return {Outcome::Returned, text};
        case kRefused: return {Outcome::Refused, text};
        case kFailed: return {Outcome::Failed, text};
        default: return {};  // the body left the program itself
    }
}

}  // namespace

std::optional<std::string> run_filtered(const std::vector<SyscallRule>& rules,
                                        const std::function<std::string()>& body,
                                        const std::function<void(const HeldCall&)>& on_held, double guard_sec) {
    Outcome o = run_watched(rules, body, on_held, guard_sec);
    switch (o.kind) {
        case Outcome::Returned: return std::move(o.text);
        case Outcome::Refused: ADD_FAILURE() << o.text; break;
        case Outcome::Failed: ADD_FAILURE() << "in the filtered child:\n" << o.text; break;
        case Outcome::Unfinished: break;
    }
    return std::nullopt;
}

std::optional<std::string> seccomp_unavailable() {
    // A call held and let run, and a call refused with a chosen error.
    static const std::optional<std::string> why = [] () -> std::optional<std::string> {
        const long parent = ::getpid();
        int held = 0;
        const Outcome o = run_watched(
            {{SYS_getppid}, {SYS_getpgid, ENOTTY}},
            [&] {
                const long ran = ::syscall(SYS_getppid);
                const long refused = ::syscall(SYS_getpgid, 0);
                return std::string(ran == parent && refused == -1 && errno == ENOTTY ? "ok" : "not as filtered");
            },
            [&](const HeldCall&) { ++held; }, 120);
        if (o.kind == Outcome::Refused) return o.text;
        if (o.kind != Outcome::Returned) return "the filtered child did not end: " + o.text;
        if (o.text != "ok" || held != 1) return "the system calls did not follow the filter";
        return std::nullopt;
    }();
    return why;
}

}  // namespace korvel::test
