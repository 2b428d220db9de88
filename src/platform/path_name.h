#pragma once
// A path read as text: its folder part and its last component, and the stem
// and extension of a file name. Nothing here looks at the file system.

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// How a path text separates its components: by "/" as this platform does, or
// as Windows writes paths, by "/" and "\" after an optional leading drive
// ("C:") or network share ("\\server\share"), which is no component itself.
enum class PathSyntax { Posix, Windows };

// A path text split before its last component. Trailing separators and "."
// components are passed over first, so "a/b/" and "a/b/." both end in "b".
struct PathTextSplit {
    bool has_folder = false;  // false for an empty text or a root (or drive, share) alone
    std::string_view folder;  // the text before the last component without the separators
                              // between them, a root kept ("/a" has the folder "/")
    std::string_view name;    // the last component; empty when there is none: ".." and a
                              // lone "." name none
};

PathTextSplit split_path_text(std::string_view path, PathSyntax syntax);

// The last component of `path` (split_path_text's name), or nothing.
std::optional<std::string> last_path_component(std::string_view path, PathSyntax syntax);

// A file name up to its last "."; taken whole when it has no ".", when its
// last "." is its first character (".clip"), and for "..".
std::string_view file_name_stem(std::string_view name);

// The text after the last "." of a file name; nothing when the name has no
// dot, when that dot is its first character, for "..", or when the text is
// not UTF-8.
std::optional<std::string> file_name_extension(std::string_view name);

}  // namespace korvel
