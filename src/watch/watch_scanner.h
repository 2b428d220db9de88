#pragma once
// The watch-folder scanner: turns media files that appear in watch folders
// into Ready tasks once their size has settled, and the loop that repeats the
// scan about once a second on the watch thread.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"
#include "store/task_store.h"

namespace korvel {

// Walks every watch folder once, in id order, and inserts a task for each
// media file directly in it that no task has as its source yet and whose
// size equals the size the previous look at it found. Every folder looked at
// is touched, also one skipped because it is missing or its preset is not
// in `presets_folder`. Prints "[watch #{folder}] 入队 #{task}: {source}" per
// task. Gives the number of tasks inserted, or the error that ended the scan.
Result<std::uint64_t> scan_watch_folders(const TaskStore& store, const std::filesystem::path& presets_folder);

// Scans, then sleeps about a second, until `stop` is found set; prints
// "[watch] 本轮新入队 {n} 个文件" after a scan that queued files and
// "[watch 错误] {e}" after one that failed. `store` is the watch thread's own.
void watch_loop(const TaskStore& store, const std::filesystem::path& presets_folder, const std::atomic<bool>& stop);

}  // namespace korvel
