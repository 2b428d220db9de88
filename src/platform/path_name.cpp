#include "platform/path_name.h"

#include "platform/utf8.h"

namespace korvel {

namespace {

bool is_separator(char c, PathSyntax syntax) { return c == '/' || (syntax == PathSyntax::Windows && c == '\\'); }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the component at the start of `s` (up to a separator or the end).
std::size_t component_length(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && !is_separator(s[n], PathSyntax::Windows)) ++n;
    return n;
}

// Length of a leading drive ("C:") or network share ("\\server\share", either
// separator) of a Windows path; 0 when there is none.
std::size_t windows_prefix_length(std::string_view s) {
    const auto sep = [](char c) { return is_separator(c, PathSyntax::Windows); };
    if (s.size() >= 2 && sep(s[0]) && sep(s[1])) {
        const std::string_view rest = s.substr(2);
        const std::size_t server = component_length(rest);
        if (server == 0 || server == rest.size()) return 0;
        const std::size_t share = component_length(rest.substr(server + 1));
        if (share == 0) return 0;
        return 2 + server + 1 + share;
    }
    if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':') return 2;
    return 0;
}

}  // namespace

PathTextSplit split_path_text(std::string_view path, PathSyntax syntax) {
    const auto sep = [syntax](char c) { return is_separator(c, syntax); };
    const std::size_t prefix = syntax == PathSyntax::Windows ? windows_prefix_length(path) : 0;
    std::string_view rest = path.substr(prefix);
    for (;;) {
        // Drop trailing separators, then a trailing "." component, but never
        // the root itself or a leading "." that stands alone.
        while (rest.size() > 1 && sep(rest.back())) rest.remove_suffix(1);
        if (rest.size() >= 2 && rest.back() == '.' && sep(rest[rest.size() - 2])) {
            rest.remove_suffix(1);
            continue;
        }
        break;
    }
    PathTextSplit split;
    if (rest.empty() || (rest.size() == 1 && sep(rest[0]))) return split;
    split.has_folder = true;
    std::size_t cut = rest.size();
    while (cut > 0 && !sep(rest[cut - 1])) --cut;
    split.name = rest.substr(cut);
    std::size_t end = cut;
    if (cut > 0) {
        --end;
        while (end > 0 && sep(rest[end - 1])) --end;
        if (end == 0) end = 1;  // the root
    }
    split.folder = path.substr(0, prefix + end);
    if (split.name == "..") split.name = {};
    // A lone "." is the current folder, not a file name.
    if (split.name == "." && end == 0) split.name = {};
    return split;
}

std::optional<std::string> last_path_component(std::string_view path, PathSyntax syntax) {
    const PathTextSplit split = split_path_text(path, syntax);
    if (split.name.empty()) return std::nullopt;
    return std::string(split.name);
}

std::string_view file_name_stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return name;
    return name.substr(0, dot);
}

std::optional<std::string> file_name_extension(std::string_view name) {
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return std::string(ext);
}

}  // namespace korvel
