/*
 * Identifies a file by the device and inode numbers that stat reads for a path, or fstat for an
 * open descriptor, so that different paths, links included, can be matched to one file.
 */
#include "platform/same_file.h"

#include <sys/stat.h>

namespace korvel {

namespace {

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::optional<FileIdentity> open_file_identity(std::intptr_t handle) {
    struct stat st {};
    if (::fstat(static_cast<int>(handle), &st) != 0) return std::nullopt;
    return identity_of(st);
}

bool same_existing_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto ia = file_identity(a);
    const auto ib = file_identity(b);
    // A path that stat cannot reach gives false, even when both paths are the same text.
    return ia && ib && *ia == *ib;
}

}  // namespace korvel
