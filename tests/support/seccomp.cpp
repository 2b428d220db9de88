#include "support/seccomp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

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

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

// Installs the filter for this process; the listener of its held calls
// (-1 when no call is held), or -2 with errno set.
int install_filter(const std::vector<SyscallRule>& rules) {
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
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -2;
    const long r = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, holds ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0,
                             &fprog);
    if (r < 0) return -2;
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

std::optional<std::string> run_filtered(const std::vector<SyscallRule>& rules,
                                        const std::function<std::string()>& body,
                                        const std::function<void(const HeldCall&)>& on_held, double guard_sec) {
    int result[2];
    int sock[2];
    if (::pipe2(result, O_CLOEXEC) != 0) return std::nullopt;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
        ::close(result[0]);
        ::close(result[1]);
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        ::close(sock[0]);
        const int listener = install_filter(rules);
        if (listener == -2) {
            write_text(result[1], std::string("seccomp filter refused: ") + std::strerror(errno));
            ::_exit(1);
        }
        if (listener >= 0) {
            send_fd(sock[1], listener);
            ::close(listener);
        }
        ::close(sock[1]);
        write_text(result[1], body());
        ::_exit(0);
    }
    ::close(result[1]);
    ::close(sock[1]);
    if (pid < 0) {
        ::close(result[0]);
        ::close(sock[0]);
        return std::nullopt;
    }
    // The child sends the listener before its first held call, or closes
    // the socket without one.
    const int listener = receive_fd(sock[0]);
    ::close(sock[0]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guard_sec);
    std::string text;
    bool ended = false;
    pollfd fds[2] = {{result[0], POLLIN, 0}, {listener, POLLIN, 0}};
    while (!ended) {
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
                (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);  // fails only for a child killed meanwhile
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
    if (!ended || !WIFEXITED(status)) return std::nullopt;
    return text;
}

}  // namespace korvel::test
