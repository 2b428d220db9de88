#include "store/database_file.h"

#include <sqlite3.h>

#include "platform/paths.h"
#include "platform/same_file.h"
#include "store/data_dir.h"

namespace fs = std::filesystem;

namespace korvel {

fs::path database_file() {
    const fs::path dir = data_dir();
    return dir.empty() ? fs::path("korvel.db") : dir / "korvel.db";
}

fs::path database_file(const TaskStore& store) {
    const char* file = sqlite3_db_filename(store.handle(), "main");
    return file ? fs::path(file) : fs::path();
}

fs::path resolved_database_file(const fs::path& database) { return resolved_path(database); }

bool is_database_file(const fs::path& database, const fs::path& path) {
    if (database.empty() || path.empty()) return false;
    const fs::path target = resolved_path(path);
    // SQLite keeps its files beside the file the name leads to; those beside
    // the name itself are refused as well.
    for (const fs::path& base : {resolved_database_file(database), database}) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            fs::path file = base;
            file += suffix;
            // A hard link is caught by the first test, every other spelling by the second.
            if (same_existing_file(file, path) || resolved_path(file) == target) return true;
        }
    }
    return false;
}

}  // namespace korvel
