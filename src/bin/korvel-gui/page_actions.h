#pragma once
// What the pages' buttons and filters do, apart from the drawing, so that
// tests can run them without a window.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/korvel-gui/file_dialogs.h"
#include "presets/preset.h"
#include "presets/preset_folder.h"
#include "store/task_store.h"
#include "store/watch_folder.h"

namespace korvel {

// The preset of every task and watch folder that the window adds.
inline constexpr const char* kWindowPresetId = "douyin-hd";
// Rescan interval of a watch folder added from the window, in seconds.
inline constexpr int kWindowPollSeconds = 10;

// The stem of a picked file's name: its last component (as file_name_text
// reads it; empty when there is none) up to its last "."; a name without ".",
// or whose only "." leads, is taken whole.
std::string picked_file_stem(std::string_view source);

// "{stem}_douyin-hd.mp4" in `folder` (the window's working directory). A task
// may be run by another process in another folder, so the stored output is
// absolute; without a folder it stays a bare name.
std::string window_output_path(std::string_view source, const std::optional<std::filesystem::path>& folder);

// "+ 加文件入队": asks for one file and adds one Ready task for it. Sets
// status_text to "已入队: {name}" or "入队失败: {error}"; a cancelled pick
// changes nothing.
void enqueue_picked_file(const TaskStore& store, std::string& status_text, FileDialogs& dialogs);

// "+ 添加监听文件夹": asks for one folder and adds it as a watch folder.
// Sets status_text to "已监听: {path}" or "添加失败: {error}"; a cancelled
// pick changes nothing.
void add_picked_watch_folder(const TaskStore& store, std::string& status_text, FileDialogs& dialogs);

// Whether the presets page lists `preset` for `search`: an empty search, or
// the name or the description holds it exactly (case-sensitive).
bool preset_matches(const Preset& preset, std::string_view search);

// The presets of `presets` that the page lists for `search`, in map order.
std::vector<const Preset*> filtered_presets(const PresetMap& presets, std::string_view search);

// The page's own tag rule: the video codec text holds "265".
bool shows_hevc_tag(const Preset& preset);

// "[{category}] {name}".
std::string preset_row_label(const Preset& preset);

// "#{id} {path} → {preset_id}".
std::string watch_row_label(const WatchFolder& folder);

}  // namespace korvel
