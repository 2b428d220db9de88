/*
 * Checks a preset's values and sorts codec names into families: validate_preset stops at the first
 * broken rule, codec_family tests substrings of the lower-cased name, and preset_codec_family
 * applies it to a preset's optional video codec.
 */
#include "presets/preset_rules.h"

#include <fmt/format.h>

#include "platform/utf8.h"

namespace korvel {

namespace {

// Characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // Besides the listed code points, the whole run U+2000 through U+200A (11 values)
            // counts as space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_blank(std::string_view text) {
    // Text that passes the UTF-8 check but has no characters is blank, since the loop below never
    // runs.
    if (!is_valid_utf8(text)) return false;  // holds at least one non-space byte
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_unicode_space(utf8_next(text, pos))) return false;
    }
    return true;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

Status validate_preset(const Preset& preset) {
    if (is_blank(preset.name)) return fail("预设 name 不能为空");
    if (!preset.video) return {};
    const VideoSpec& v = *preset.video;
    // The size rules apply only when both sides are set; a lone width or height goes unchecked.
    if (v.width && v.height) {
        if (*v.width == 0 || *v.height == 0) return fail(fmt::format("预设 {} 宽高不能为 0", preset.name));
        if (*v.width % 2 != 0 || *v.height % 2 != 0) {
            return fail(fmt::format("预设 {} 宽高须为偶数（当前 {}x{}）", preset.name, *v.width, *v.height));
        }
    }
    // Only the upper bound is checked here.
    if (v.crf && *v.crf > 63) return fail(fmt::format("预设 {} CRF 超出范围 (0-63)", preset.name));
    return {};
}

CodecFamily codec_family(std::string_view codec) {
    const std::string lower = unicode_lower(codec);
    // Order decides ties: "x265" holds none of the H264 parts and so reaches the Hevc test, while
    // "avc265" holds "avc" and is H264.
    if (contains(lower, "h264") || contains(lower, "x264") || contains(lower, "avc")) return CodecFamily::H264;
    if (contains(lower, "265") || contains(lower, "hevc")) return CodecFamily::Hevc;
    return CodecFamily::Other;
}

CodecFamily preset_codec_family(const Preset& preset) {
    if (!preset.video || !preset.video->codec) return CodecFamily::Other;
    return codec_family(*preset.video->codec);
}

}  // namespace korvel
