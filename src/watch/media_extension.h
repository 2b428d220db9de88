#pragma once
// Which folder entries the watch scanner takes for media files: by the
// extension of the file name alone.

#include <string_view>

#include "platform/path_name.h"

namespace korvel {

// Whether the lower-cased file_name_extension of `name` is one of the 13
// media extensions (ts mp4 mov mkv avi mts flv wmv m4v mpg m2ts mpeg webm).
bool has_media_extension(std::string_view name);

}  // namespace korvel
