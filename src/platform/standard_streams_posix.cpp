#include "platform/standard_streams.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace korvel {

void open_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Every lower number is open, so the opening takes this one.
        if (::open("/dev/null", O_RDWR) < 0) return;
    }
}

}  // namespace korvel
