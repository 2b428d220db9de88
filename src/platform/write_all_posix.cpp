#include "platform/write_all_posix.h"

#include <cerrno>
#include <cstddef>

#include <poll.h>
#include <unistd.h>

namespace korvel {

int write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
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

}  // namespace korvel
