/*
 * Finds, seeds, loads and imports the folder of preset files, one "<name>.json" per preset.
 * presets_dir picks the first "presets" folder, under the current directory or under the
 * executable's directory, whose metadata can be read. load_catalogue first writes each built-in
 * preset whose file is missing, then reads every .json file there into a map keyed by preset name.
 * import_preset reads one outside file, checks it and stores it rewritten in the form
 * preset_to_json gives.
 */
#include "presets/preset_folder.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/path_name.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "presets/builtin_presets.h"
#include "presets/preset_rules.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

bool has_json_extension(const std::string& name) { return file_name_extension(name) == "json"; }

Status create_folder(const fs::path& dir) {
    if (auto st = create_folders(dir); !st) return fail(fmt::format("创建预设目录失败: {}", st.error()));
    return {};
}

// A preset name must serve as one plain file name inside the folder.
Status check_file_name(const std::string& name) {
    bool bad = name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos;
    std::size_t pos = 0;
    while (!bad && pos < name.size()) bad = is_control_char(utf8_next(name, pos));
    if (bad) return fail(fmt::format("预设 name 不能用作文件名: {}", escape_control_chars(name)));
    return {};
}

// Writes the text of a preset file. A text longer than a load of the folder
// reads fails as a write past a file size limit does, and nothing is
// written: the folder would not load again.
Status write_preset_file(const fs::path& path, const std::string& text) {
    Status written = text.size() > kTextFileLimit ? fail(os_error_text(EFBIG)) : write_whole_file(path, text);
    if (!written) return fail(fmt::format("写入 {} 失败: {}", path_text(path), written.error()));
    return {};
}

}  // namespace

std::vector<fs::path> presets_folder_candidates() {
    std::vector<fs::path> candidates;
    // The current directory comes first, so its presets folder wins over the executable's.
    if (auto cwd = current_dir()) candidates.push_back(*cwd / "presets");
    if (auto exe = executable_dir()) candidates.push_back(*exe / "presets");
    return candidates;
}

std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates) {
        if (metadata_readable(c)) return c;
    }
    return std::nullopt;
}

fs::path presets_dir() {
    const std::vector<fs::path> candidates = presets_folder_candidates();
    if (auto found = first_existing(candidates)) return *found;
    // When neither exists, the folder to create is the first candidate; with no candidate at all,
    // it is a relative "presets".
    if (!candidates.empty()) return candidates.front();
    return fs::path("presets");
}

Status write_builtin_presets(const fs::path& dir) {
    if (auto made = create_folder(dir); !made) return made;
    for (const Preset& preset : builtin_presets()) {
        const fs::path path = dir / (preset.name + ".json");
        // A file already present is kept as it is, so an edited or replaced built-in preset
        // survives the next seeding.
        if (metadata_readable(path)) continue;
        auto text = preset_to_json(preset);
        if (!text) return fail(fmt::format("序列化内置预设失败: {}", text.error()));
        if (auto written = write_preset_file(path, *text); !written) return written;
    }
    return {};
}

Result<PresetMap> load_presets_dir(const fs::path& dir) {
    PresetMap map;
    // A missing or unreadable folder gives an empty catalogue, not an error.
    if (!metadata_readable(dir)) return map;

    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(fmt::format("读取预设目录 {} 失败: {}", path_text(dir), os_error_text(ec.value())));

    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        // Only names with the json extension are read; anything else is skipped.
        if (!has_json_extension(name)) continue;
        const fs::path path = dir / name;
        auto text = read_regular_text_file(path);
        if (!text) return fail(fmt::format("读取 {} 失败: {}", path_text(path), text.error()));
        auto preset = preset_from_json(*text);
        if (!preset) return fail(fmt::format("解析 {} 失败: {}", path_text(path), preset.error()));
        // One unreadable, malformed or invalid file fails the whole load.
        if (auto valid = validate_preset(*preset); !valid) return fail(valid.error());
        std::string key = preset->name;
        // When two files name the same preset, the one listed last is kept; the listing order is
        // the directory iterator's, with no sort.
        map.insert_or_assign(std::move(key), std::move(*preset));
    }
    // A failing step of the listing ends it (the loop stops with `ec` set);
    // what was listed up to there is the folder's content.
    return map;
}

Result<PresetMap> load_catalogue() {
    const fs::path dir = presets_dir();
    if (auto seeded = write_builtin_presets(dir); !seeded) return fail(seeded.error());
    return load_presets_dir(dir);
}

Result<fs::path> import_preset(const fs::path& file, const fs::path& dir) {
    auto text = read_text_file(file);
    if (!text) return fail(fmt::format("读取 {} 失败: {}", path_text(file), text.error()));
    auto preset = preset_from_json(*text);
    if (!preset) return fail(fmt::format("解析 JSON 失败: {}", preset.error()));
    if (auto valid = validate_preset(*preset); !valid) return fail(valid.error());
    // Checked before the folder is made, so a name that cannot be a file name creates nothing.
    if (auto usable = check_file_name(preset->name); !usable) return fail(usable.error());
    if (auto made = create_folder(dir); !made) return fail(made.error());

    // The file is named after the preset's name, not after the imported file. It holds the
    // re-serialised preset rather than the text that was read, so its spacing and key order are
    // those of preset_to_json.
    const fs::path dest = dir / (preset->name + ".json");
    auto written_text = preset_to_json(*preset);
    if (!written_text) return fail(fmt::format("序列化失败: {}", written_text.error()));
    if (auto written = write_preset_file(dest, *written_text); !written) return fail(written.error());
    return dest;
}

}  // namespace korvel
