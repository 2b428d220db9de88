#pragma once
// An advisory, exclusive lock on a small lock file. The lock belongs to the
// open file, not to the process: two openings in one process exclude each
// other just as two processes do, and the lock ends when the file is closed,
// also when the process dies. A child started with the lock (process.h)
// holds the same open file, so the lock then lasts until both have ended.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace korvel {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on `path` without waiting, creating the file when it is
    // missing; a file that may not be written (another user's) is locked
    // through an opening for reading. Gives nothing when another opening
    // holds the lock. The file that is locked is always the one the path
    // names at that moment.
    static Result<std::optional<FileLock>> try_lock(const std::filesystem::path& path);

    bool held() const { return handle_ >= 0; }

    // Removes the lock file and gives up the lock (also done on drop). Call it
    // only once every child started with the lock has ended.
    void release();

    // Whether an opening holds the lock on `path`, this process's own
    // included, looked at without making the file: a missing file is not
    // held. The look takes a shared lock for an instant, so a try_lock of the
    // same file at that very instant finds it held. Error: the system's text
    // when the file is there but cannot be opened or looked at.
    static Result<bool> held_elsewhere(const std::filesystem::path& path);

private:
    friend class ChildProcess;  // hands the open file on to a child
    FileLock(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = -1;
    std::filesystem::path path_;
};

}  // namespace korvel
