#include "platform/console.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace korvel {

namespace {

std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}

// Guarded by console_mutex.
std::optional<OutputFault>& first_fault() {
    static std::optional<OutputFault> fault;
    return fault;
}

// Writes all of `text` to `fd`; the error number of the write that failed,
// or 0. A descriptor that would block (a non-blocking pipe that is full) is
// waited on until it takes more.
int write_all(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd writable{fd, POLLOUT, 0};
                // A hung-up or broken descriptor wakes the poll too; the next
                // write then reports it.
                if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return errno;
                continue;
            }
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool write_out(std::string_view text) {
    std::lock_guard<std::mutex> lock(console_mutex());
    const int error = write_all(STDOUT_FILENO, text);
    if (error == 0) return true;
    if (!first_fault()) first_fault() = OutputFault{error == EPIPE, os_error_text(error)};
    return false;
}

}  // namespace

bool print_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    return write_out(whole);
}

bool print_text(std::string_view text) { return write_out(text); }

std::optional<OutputFault> output_fault() {
    std::lock_guard<std::mutex> lock(console_mutex());
    return first_fault();
}

void print_error_line(std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    std::lock_guard<std::mutex> lock(console_mutex());
    write_all(STDERR_FILENO, whole);  // nowhere left to report a failure to
}

}  // namespace korvel
