#include "platform/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/same_file.h"
#include "platform/utf8.h"
#include "platform/write_all_posix.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

std::atomic<unsigned long> temp_counter{0};

// As many links as the system itself follows in one path.
constexpr int kMaxLinkHops = 40;

// How many temporary names one write tries: a name can be taken by a file
// that a killed writer with the same process id left behind (in a container
// every run may be process 1).
constexpr int kTempNameTries = 1000;

// Closes the descriptor on every path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the error of the close itself.
    int close_now() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// Reads `fd` to its end; more than `max_bytes` fails with "File too large".
Result<std::string> read_utf8_to_end(int fd, std::size_t max_bytes) {
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > max_bytes - data.size()) return fail(os_error_text(EFBIG));
        data.append(buf, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(data)) return fail("stream did not contain valid UTF-8");
    return data;
}

// What a write in place keeps of the regular file it overwrites, and which
// file that is.
struct ExistingFile {
    mode_t mode;
    nlink_t links;
    uid_t owner;
    gid_t group;
    FileIdentity identity;
};

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Where a whole-file write goes, and the file that is there already.
struct WriteTarget {
    fs::path path;
    std::optional<ExistingFile> existing;
};

// Whether an open may follow the link at `link` (its metadata `st`) where
// the kernel protects links: a link in a folder that everybody may write and
// that is sticky is followed only when it belongs to this process's user or
// to the folder's owner. 0, or the error number that refuses it.
int may_follow_link(const fs::path& link, const struct stat& st) {
    if (st.st_uid == ::geteuid()) return 0;
    const fs::path parent = link.parent_path();
    struct stat dir {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &dir) != 0) return errno;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return 0;
    return dir.st_uid == st.st_uid ? 0 : EACCES;
}

// Follows links from `path` to the file they end at, as writing in place
// would, and as the kernel lets an open follow them whatever the machine's
// setting (may_follow_link; else "Permission denied"). That file, when it
// exists, must be one this process could write in place (else the system's
// error, "Permission denied" for a read-only file). A link that ends at
// anything but a regular file or nothing is not followed: the entry at
// `path` itself is replaced.
Result<WriteTarget> write_target(const fs::path& path) {
    fs::path target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT) return WriteTarget{target, std::nullopt};
            return fail(last_os_error_text());
        }
        if (S_ISREG(st.st_mode)) {
            // Asked of the file without opening it, so that nobody watching
            // it sees a write that is not one.
            if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(last_os_error_text());
            return WriteTarget{target,
                               ExistingFile{st.st_mode & 07777, st.st_nlink, st.st_uid, st.st_gid, identity_of(st)}};
        }
        if (!S_ISLNK(st.st_mode)) return WriteTarget{path, std::nullopt};
        if (hops == kMaxLinkHops) return fail(os_error_text(ELOOP));
        if (const int code = may_follow_link(target, st); code != 0) return fail(os_error_text(code));
        std::error_code ec;
        const fs::path link = fs::read_symlink(target, ec);
        if (ec) return fail(os_error_text(ec.value()));
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
}

// Writes all of `bytes` to `fd` and flushes them to disk; 0 or the error
// number.
int write_all_and_sync(int fd, std::string_view bytes) {
    if (const int code = write_all(fd, bytes); code != 0) return code;
    return ::fsync(fd) != 0 ? errno : 0;
}

// How long a write in place waits for another writer's lock on the file, as
// long as the task store waits for its database: retried after sleeps that
// grow from 1 to 100 ms.
constexpr int kLockWaitMs = 5000;
constexpr int kLockSleepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

// Takes the exclusive lock on `fd`, waiting up to kLockWaitMs while another
// opening holds it; 0, or the error number (EWOULDBLOCK once the wait is
// over).
int lock_for_writing(int fd) {
    int slept = 0;
    for (std::size_t tries = 0;; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || slept >= kLockWaitMs) return errno;
        const int sleep = std::min(kLockSleepsMs[std::min(tries, std::size(kLockSleepsMs) - 1)], kLockWaitMs - slept);
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
        slept += sleep;
    }
}

// Writes `bytes` over `existing`, the regular file that write_target found at
// `target`, from its start, then cuts it to their length: the file stays the
// same file, with its other names, owner and mode. Only that file is
// written: whatever else the name has come to give since it was looked at (a
// link, a fifo, another file) is not, and fails the write. The name is
// looked at again once the lock is taken: when it no longer gives this file
// (another file or nothing is there, and this one may have no name left),
// nothing is written and `moved` is set, for the caller to start over.
// Writers in place take turns through an exclusive lock on the file, which
// lasts until the file is closed. The blocks for the new length are reserved
// first, beyond the end without changing the length, so that a disk too full
// for them fails the write before any old byte is overwritten. Where the
// file system cannot reserve, the bytes past the old end are written first,
// growing the file, and a disk too full for them leaves it cut back to its
// old length.
Status write_in_place(const fs::path& target, const ExistingFile& existing, std::string_view bytes, bool& moved) {
    // O_NONBLOCK: a fifo without a reader fails the open (ENXIO) instead of
    // making it wait. It has no effect on the writes to a regular file; only
    // a lease that another process holds on the file fails the open
    // (EWOULDBLOCK) instead of being waited for.
    Fd fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_os_error_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
    if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
    // Another file under the name since it was looked at.
    if (identity_of(st) != existing.identity) return fail(os_error_text(EAGAIN));

    if (const int code = lock_for_writing(fd.get()); code != 0) return fail(os_error_text(code));
    // What the name gives after the wait, as write_target looked at it.
    struct stat named {};
    const bool has_name = ::lstat(target.c_str(), &named) == 0;
    if (!has_name && errno != ENOENT) return fail(last_os_error_text());
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
    if (!has_name || identity_of(named) != identity_of(st) || st.st_nlink == 0) {
        moved = true;
        return fail(os_error_text(EAGAIN));
    }
    const auto length = static_cast<off_t>(bytes.size());
    std::string_view head = bytes;
    // fallocate is Linux's own call, not POSIX's: POSIX has no reservation
    // that keeps the length (FALLOC_FL_KEEP_SIZE).
    if (length > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS) return fail(last_os_error_text());
        // The length that the last writer left, which no other writer in
        // place changes while the lock is held.
        if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
        const off_t old_length = st.st_size;
        if (length > old_length) {
            if (::lseek(fd.get(), old_length, SEEK_SET) < 0) return fail(last_os_error_text());
            if (const int code = write_all(fd.get(), bytes.substr(static_cast<std::size_t>(old_length))); code != 0) {
                (void)::ftruncate(fd.get(), old_length);
                return fail(os_error_text(code));
            }
            head = bytes.substr(0, static_cast<std::size_t>(old_length));
            if (::lseek(fd.get(), 0, SEEK_SET) < 0) return fail(last_os_error_text());
        }
    }
    if (const int code = write_all(fd.get(), head); code != 0) return fail(os_error_text(code));
    if (::ftruncate(fd.get(), length) != 0) return fail(last_os_error_text());
    if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
    if (fd.close_now() != 0) return fail(last_os_error_text());
    return {};
}

// Creates a temporary file for `target` in its folder: a hidden name ending
// in ".tmp", never taken for a preset or a receipt, made of the start of the
// target's name (so that a long name still leaves room for the suffix), the
// process id and a count. A name that is taken is passed over for the next.
// The descriptor, or -1 with errno set.
int create_temp_file(const fs::path& target, fs::path& temp) {
    const std::string stem = target.filename().native().substr(0, 64);
    for (int tries = 0;; ++tries) {
        temp = target.parent_path() / fmt::format(".{}.{}-{}.tmp", stem, process_id(), temp_counter.fetch_add(1));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || tries + 1 == kTempNameTries) return fd;
    }
}

}  // namespace

bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

Result<std::string> read_text_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_os_error_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kTextFileLimit)
        return fail(os_error_text(EFBIG));
    return read_utf8_to_end(fd.get(), kTextFileLimit);
}

Result<std::string> read_regular_text_file(const fs::path& path) {
    // Without O_NONBLOCK, opening a fifo waits for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_os_error_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
    if (static_cast<std::uintmax_t>(st.st_size) > kTextFileLimit) return fail(os_error_text(EFBIG));
    // A file that grows while it is read is held to the same bound.
    return read_utf8_to_end(fd.get(), kTextFileLimit);
}

namespace {

// One try of write_whole_file; `moved` is set when a write in place found
// that the name had come to give another file during its wait.
Status write_whole_file_once(const fs::path& path, std::string_view bytes, bool& moved) {
    auto resolved = write_target(path);
    if (!resolved) return fail(std::move(resolved).error());
    const fs::path target = resolved->path;
    const std::optional<ExistingFile>& existing = resolved->existing;

    // A new file under the name would leave the file's other names with the
    // old bytes.
    if (existing && existing->links > 1) return write_in_place(target, *existing, bytes, moved);

    fs::path temp;
    Fd fd(create_temp_file(target, temp));
    if (fd.get() < 0) {
        const int code = errno;
        // A folder that this process may not write, over a file it may.
        if (existing && (code == EACCES || code == EPERM)) return write_in_place(target, *existing, bytes, moved);
        return fail(os_error_text(code));
    }

    auto give_up = [&](int code) -> Status {
        ::unlink(temp.c_str());
        return fail(os_error_text(code));
    };

    if (existing) {
        struct stat made {};
        if (::fstat(fd.get(), &made) != 0) return give_up(errno);
        // The new file would belong to someone else than the file it replaces.
        if (made.st_uid != existing->owner || made.st_gid != existing->group) {
            ::unlink(temp.c_str());
            return write_in_place(target, *existing, bytes, moved);
        }
        if (::fchmod(fd.get(), existing->mode) != 0) return give_up(errno);
    }
    if (const int code = write_all_and_sync(fd.get(), bytes); code != 0) return give_up(code);
    if (fd.close_now() != 0) return give_up(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(errno);
    return {};
}

}  // namespace

Status write_whole_file(const fs::path& path, std::string_view bytes) {
    bool moved = false;
    Status written = write_whole_file_once(path, bytes, moved);
    if (!moved) return written;
    // Once only: a name that moves again fails the write with EAGAIN.
    moved = false;
    return write_whole_file_once(path, bytes, moved);
}

Status create_folders(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The library reports an existing entry at `dir` that is not a folder as
    // "not a directory"; the system's own answer to creating that folder is
    // that the name exists.
    if (ec == std::errc::not_a_directory) {
        std::error_code lst_ec, st_ec;
        const auto entry = std::filesystem::symlink_status(dir, lst_ec);
        if (!lst_ec && std::filesystem::exists(entry) && !std::filesystem::is_directory(std::filesystem::status(dir, st_ec)))
            ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return fail(os_error_text(ec.value()));
    return {};
}

}  // namespace korvel
