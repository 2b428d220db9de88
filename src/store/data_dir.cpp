/*
 * Picks the data directory: KORVEL_HOME when set to valid UTF-8, otherwise the executable's
 * folder, the current directory, or ".".
 */
#include "store/data_dir.h"

#include <system_error>

#include "platform/paths.h"
#include "platform/utf8.h"

namespace korvel {

std::filesystem::path data_dir() {
    if (auto home = env_var("KORVEL_HOME"); home && is_valid_utf8(*home)) {
        std::filesystem::path dir(*home);
        // A set but empty KORVEL_HOME is still returned as it is, and database_file then uses a
        // bare korvel.db.
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
        }
        return dir;
    }
    if (auto exe = executable_dir()) return *exe;
    if (auto cwd = current_dir()) return *cwd;
    return ".";
}

}  // namespace korvel
