#pragma once
// The argument list of one ffmpeg transcode.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/encoders.h"
#include "presets/preset.h"

namespace korvel {

// A file path as one argument of ffmpeg or ffprobe: the path's own bytes.
// A relative path that starts with "-" or holds ":" before its first "/"
// would be read as an option or a protocol ("-", "pipe:1", "rtmp://..."),
// so it gets "./" in front; every other path goes in unchanged.
std::string media_path_arg(const std::filesystem::path& path);

// Input options, video, audio and filter options, the preset's extra
// arguments, then the progress options and the output path, last. The
// program name is not part of the list.
std::vector<std::string> build_ffmpeg_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           const Preset& preset, const std::optional<EncoderChoice>& choice);

}  // namespace korvel
