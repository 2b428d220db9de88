/*
 * Turns the pages' buttons into store changes and the preset list into rows. A picked file becomes
 * one task whose output path is built from the file's stem, a picked folder becomes a watch
 * folder, and each writes its outcome into the caller's status_text. A cancelled dialog returns
 * before anything is touched. The preset helpers filter and label without drawing, so the presets
 * page only lays out what they return.
 */
#include "bin/korvel-gui/page_actions.h"

#include <fmt/format.h>

#include "bin/korvel-gui/file_name.h"
#include "platform/path_name.h"
#include "platform/paths.h"
#include "queue/source_group.h"
#include "store/task.h"

namespace korvel {

std::string picked_file_stem(std::string_view source) {
    // A source with no last component gives an empty stem, so its output name becomes
    // "_douyin-hd.mp4".
    return std::string(file_name_stem(last_path_component(source, PathSyntax::Windows).value_or("")));
}

std::string window_output_path(std::string_view source, const std::optional<std::filesystem::path>& folder) {
    // For "C:\clips\a.b.mov" the stem is "a.b" and the name "a.b_douyin-hd.mp4"; with a folder,
    // that name is joined under it.
    const std::string name = fmt::format("{}_{}.mp4", picked_file_stem(source), kWindowPresetId);
    if (!folder) return name;
    return path_text(*folder / name);
}

void enqueue_picked_file(const TaskStore& store, std::string& status_text, FileDialogs& dialogs) {
    const std::optional<std::filesystem::path> picked = dialogs.pick_file();
    if (!picked) return;
    const std::string source = path_text(*picked);
    const std::string output = window_output_path(source, current_dir());
    const std::string group = next_source_group();
    auto id = insert_task(store, source, output, kWindowPresetId, group, 0, 1);
    if (id)
        status_text = "已入队: " + file_name_text(source);
    else
        status_text = "入队失败: " + id.error();
}

void add_picked_watch_folder(const TaskStore& store, std::string& status_text, FileDialogs& dialogs) {
    const std::optional<std::filesystem::path> picked = dialogs.pick_folder();
    if (!picked) return;
    const std::string path = path_text(*picked);
    auto id = add_watch_folder(store, path, kWindowPresetId, kWindowPollSeconds);
    if (id)
        status_text = "已监听: " + path;
    else
        status_text = "添加失败: " + id.error();
}

bool preset_matches(const Preset& preset, std::string_view search) {
    return search.empty() || preset.name.find(search) != std::string::npos ||
           preset.description.find(search) != std::string::npos;
}

std::vector<const Preset*> filtered_presets(const PresetMap& presets, std::string_view search) {
    std::vector<const Preset*> shown;
    for (const auto& [name, preset] : presets)
        if (preset_matches(preset, search)) shown.push_back(&preset);
    return shown;
}

bool shows_hevc_tag(const Preset& preset) {
    // A preset without video settings or without a codec counts as an empty codec text, so it
    // never shows the tag.
    const std::string codec = preset.video && preset.video->codec ? *preset.video->codec : std::string();
    return codec.find("265") != std::string::npos;
}

std::string preset_row_label(const Preset& preset) { return fmt::format("[{}] {}", preset.category, preset.name); }

std::string watch_row_label(const WatchFolder& folder) {
    return fmt::format("#{} {} → {}", folder.id, folder.path, folder.preset_id);
}

}  // namespace korvel
