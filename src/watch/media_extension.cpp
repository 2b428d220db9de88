#include "watch/media_extension.h"

#include <array>

#include "platform/path_name.h"
#include "presets/preset_rules.h"

namespace korvel {

namespace {

constexpr std::array<std::string_view, 13> media_extensions = {
    "ts", "mp4", "mov", "mkv", "avi", "mts", "flv", "wmv", "m4v", "mpg", "m2ts", "mpeg", "webm",
};

}  // namespace

bool has_media_extension(std::string_view name) {
    const std::optional<std::string> ext = file_name_extension(name);
    if (!ext) return false;
    // Full lower-casing: a few characters outside ASCII (the Kelvin sign)
    // lower-case to ASCII letters.
    const std::string lower = unicode_lower(*ext);
    for (std::string_view known : media_extensions) {
        if (lower == known) return true;
    }
    return false;
}

}  // namespace korvel
