#include "platform/file_lock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/same_file.h"

namespace korvel {

namespace {

// Whether `path` still names the file open as `fd`.
bool same_file(int fd, const std::filesystem::path& path) {
    const auto opened = open_file_identity(fd);
    return opened && opened == file_identity(path);
}

// Opens the lock file at `path`, creating it when it is missing. A lock needs
// no write access: a file this user may not write (another user's, left by a
// run that ended without removing it) is opened for reading, without waiting
// should it be something other than a file. Gives -1 with errno set.
int open_lock_file(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != EACCES && errno != EPERM && errno != EROFS)) return fd;
    const int err = errno;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Missing, say, in a folder this user may not write: the first error tells why.
    if (fd < 0) errno = err;
    return fd;
}

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

Result<std::optional<FileLock>> FileLock::try_lock(const std::filesystem::path& path) {
    for (;;) {
        const int fd = open_lock_file(path);
        if (fd < 0) return fail(last_os_error_text());
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return std::optional<FileLock>{};
            return fail(os_error_text(err));
        }
        // The holder before us may have removed the file between our opening
        // and our locking; then we hold an orphan and must try the path again.
        if (same_file(fd, path)) return std::optional<FileLock>{FileLock(fd, path)};
        ::close(fd);
    }
}

void FileLock::release() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(handle_);
    // Only the holder removes the file, and only while it still holds it.
    if (same_file(fd, path_)) ::unlink(path_.c_str());
    ::close(fd);
    handle_ = -1;
}

Result<bool> FileLock::held_elsewhere(const std::filesystem::path& path) {
    // For reading and without waiting, should it be something other than a
    // file; never made here.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        return fail(last_os_error_text());
    }
    // A shared lock is refused only while an exclusive one is held; taken, it
    // ends with the closing at once.
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc == 0) return false;
    if (err == EWOULDBLOCK) return true;
    return fail(os_error_text(err));
}

}  // namespace korvel
