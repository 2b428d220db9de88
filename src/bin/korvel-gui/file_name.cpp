#include "bin/korvel-gui/file_name.h"

#include <optional>

namespace korvel {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the next component of `s` (up to a separator or the end).
std::size_t component_len(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && !is_sep(s[n])) ++n;
    return n;
}

// Length of a leading prefix that is no component of its own: a drive ("C:")
// or a network share ("\\server\share", either separator). 0 when none.
std::size_t prefix_len(std::string_view s) {
    if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
        std::string_view rest = s.substr(2);
        std::size_t server = component_len(rest);
        if (server == 0 || server == rest.size()) return 0;
        std::string_view after = rest.substr(server + 1);
        std::size_t share = component_len(after);
        if (share == 0) return 0;
        return 2 + server + 1 + share;
    }
    if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':') return 2;
    return 0;
}

}  // namespace

std::optional<std::string> last_path_component(std::string_view path) {
    std::string_view rest = path.substr(prefix_len(path));
    std::optional<std::string_view> last;
    std::size_t i = 0;
    while (i < rest.size()) {
        if (is_sep(rest[i])) {
            ++i;
            continue;
        }
        std::size_t n = component_len(rest.substr(i));
        std::string_view comp = rest.substr(i, n);
        if (comp != ".") last = comp;
        i += n;
    }
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

std::string file_name_text(std::string_view path) {
    return last_path_component(path).value_or(std::string(path));
}

}  // namespace korvel
