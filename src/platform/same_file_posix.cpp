#include "platform/same_file.h"

#include <sys/stat.h>

namespace korvel {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool same_existing_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto ia = file_identity(a);
    const auto ib = file_identity(b);
    return ia && ib && *ia == *ib;
}

}  // namespace korvel
