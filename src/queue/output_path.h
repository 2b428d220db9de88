#pragma once
// Where the output of a source goes when nobody names one: beside the source,
// named after the source's stem and the preset.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "presets/preset.h"

namespace korvel {

// The input's folder joined with "{stem}_{name}.{container}" ("mp4" when the
// preset has no container). A bare file name gives a bare file name; an empty
// path or a root alone gives a name in ".". Touches no file.
std::filesystem::path default_output_path(const std::filesystem::path& input, const Preset& preset);

// The last component of a path text, read lexically: trailing separators and
// "." components are passed over; nothing for an empty path, a root alone or
// a path ending in "..".
std::optional<std::string> path_file_name(std::string_view path);

}  // namespace korvel
