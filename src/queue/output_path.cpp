/*
 * Builds the default output path by reading the input's text, splitting it on POSIX separators on
 * every platform, and exposes the same lexical last-component reading.
 */
#include "queue/output_path.h"

#include <fmt/format.h>

#include "platform/path_name.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace korvel {

std::optional<std::string> path_file_name(std::string_view path) {
    return last_path_component(path, PathSyntax::Posix);
}

fs::path default_output_path(const fs::path& input, const Preset& preset) {
    const PathTextSplit split = split_path_text(input.native(), PathSyntax::Posix);
    const fs::path folder = split.has_folder ? fs::path(split.folder) : fs::path(".");
    const std::string stem = utf8_lossy(file_name_stem(split.name));
    const std::string ext = preset.container.value_or("mp4");
    // The preset name goes into the file name exactly as written.
    const std::string name = fmt::format("{}_{}.{}", stem, preset.name, ext);
    if (folder.empty()) return fs::path(name);
    return folder / name;
}

}  // namespace korvel
