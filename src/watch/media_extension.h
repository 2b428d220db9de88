#pragma once
// Which folder entries the watch scanner takes for media files: by the
// extension of the file name alone.

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The text after the last "." of a file name; nothing when the name has no
// dot, when that dot is its first character, for "..", or when the text is
// not UTF-8.
std::optional<std::string> file_name_extension(std::string_view name);

// Whether the lower-cased extension of `name` is one of the 13 media
// extensions (ts mp4 mov mkv avi mts flv wmv m4v mpg m2ts mpeg webm).
bool has_media_extension(std::string_view name);

}  // namespace korvel
