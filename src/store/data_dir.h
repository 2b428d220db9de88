#pragma once
// Where the database file lives.

#include <filesystem>

namespace korvel {

// KORVEL_HOME when it is set to valid Unicode (created with its parents, a
// failure to create it is left for opening the store to report), else the
// executable's folder, else the current directory, else ".".
std::filesystem::path data_dir();

}  // namespace korvel
