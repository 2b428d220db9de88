#pragma once
// Whether two paths name one existing file.

#include <filesystem>

namespace korvel {

// True when both paths exist and name the same file (another spelling, a
// symbolic link or a hard link of it included). False when either cannot be
// looked up.
bool same_existing_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvel
