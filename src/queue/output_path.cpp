#include "queue/output_path.h"

#include <string_view>

#include <fmt/format.h>

#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

// The path's text split into its folder part and its last component, the
// way the rest of the system reads paths: "a/b/" and "a/b/." both end in b.
struct PathSplit {
    bool has_parent = false;  // false for an empty path or a root alone
    std::string parent;
    std::string name;         // empty when there is no last component
};

PathSplit split_path(std::string_view text) {
    std::string_view rest = text;
    const auto is_sep = [](char c) { return c == '/'; };
    for (;;) {
        // Drop trailing separators, then a trailing "." component, but never
        // the root itself or a leading "." that stands alone.
        while (rest.size() > 1 && is_sep(rest.back())) rest.remove_suffix(1);
        if (rest.size() >= 2 && rest.back() == '.' && is_sep(rest[rest.size() - 2])) {
            rest.remove_suffix(1);
            continue;
        }
        break;
    }
    PathSplit split;
    if (rest.empty() || (rest.size() == 1 && is_sep(rest[0]))) return split;
    const std::size_t cut = rest.find_last_of('/');
    split.has_parent = true;
    if (cut == std::string_view::npos) {
        split.name = rest;
    } else {
        split.name = rest.substr(cut + 1);
        std::size_t end = cut;
        while (end > 0 && is_sep(rest[end - 1])) --end;
        split.parent = end == 0 ? rest.substr(0, 1) : rest.substr(0, end);
    }
    if (split.name == "..") split.name.clear();
    // A lone "." is the current folder, not a file name.
    if (split.name == "." && split.parent.empty()) split.name.clear();
    return split;
}

std::string file_stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

}  // namespace

std::optional<std::string> path_file_name(std::string_view path) {
    PathSplit split = split_path(path);
    if (split.name.empty()) return std::nullopt;
    return std::move(split.name);
}

fs::path default_output_path(const fs::path& input, const Preset& preset) {
    const PathSplit split = split_path(input.native());
    const fs::path folder = split.has_parent ? fs::path(split.parent) : fs::path(".");
    const std::string stem = utf8_lossy(file_stem(split.name));
    const std::string ext = preset.container.value_or("mp4");
    const std::string name = fmt::format("{}_{}.{}", stem, preset.name, ext);
    if (folder.empty()) return fs::path(name);
    return folder / name;
}

}  // namespace korvel
