#pragma once
// Watch-folder records of table `watch_folders` and the operations on them;
// each runs one statement on the caller's own store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "store/task_store.h"

namespace korvel {

struct WatchFolder {
    std::int64_t id = 0;
    std::string path;
    std::string preset_id;
    std::string output_subdir;
    std::int64_t poll_interval_sec = 0;
    std::optional<std::string> last_scanned_at;
};

// Every folder in id order. Rows that cannot be read are left out; a database
// failure while reading is an error, not a shorter list.
Result<std::vector<WatchFolder>> list_watch_folders(const TaskStore& store);

// Adds a folder whose outputs go to its "Output" subfolder; gives its id.
Result<std::int64_t> add_watch_folder(const TaskStore& store, std::string_view path, std::string_view preset_id,
                                      std::int64_t poll_interval_sec);

// Gives the number of folders removed: 1, or 0 when no folder has the id.
Result<std::int64_t> remove_watch_folder(const TaskStore& store, std::int64_t id);

// Records now as the folder's last scan.
Status touch_watch_folder(const TaskStore& store, std::int64_t id);

}  // namespace korvel
