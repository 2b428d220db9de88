#pragma once
// Whether two paths, or a path and an open file, name one existing file.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvel {

// What tells one existing file from every other, whichever of its names
// (hard links) it is reached by.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file that `path` names, links followed; nothing when
// it cannot be looked up (it does not exist, among others).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The identity of the file that an open handle (a descriptor) refers to,
// whatever has become of the names it was opened by; nothing when it cannot
// be looked up.
std::optional<FileIdentity> open_file_identity(std::intptr_t handle);

// True when both paths exist and name the same file (another spelling, a
// symbolic link or a hard link of it included). False when either cannot be
// looked up.
bool same_existing_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvel
