#pragma once
// The value rules of a preset and the codec family of a video codec.

#include <string>
#include <string_view>

#include "platform/result.h"
#include "presets/preset.h"

namespace korvel {

enum class CodecFamily { H264, Hevc, Other };

// Success, or the first broken rule as a Chinese text: a blank name, a frame
// size with a zero or odd side, a CRF above 63.
Status validate_preset(const Preset& preset);

// H264 when the lower-cased codec name holds "h264", "x264" or "avc";
// otherwise Hevc when it holds "265" or "hevc"; otherwise Other.
CodecFamily codec_family(std::string_view codec);

// The family of a preset's video codec; Other without video or codec.
CodecFamily preset_codec_family(const Preset& preset);

// Full lower-case mapping of a UTF-8 text (see lower_case.cpp for what it
// covers). Bytes that are not UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace korvel
