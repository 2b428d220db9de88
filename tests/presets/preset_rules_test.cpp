/*
 * Tests the preset checks: which rule of validate_preset is reported when several fail, how a
 * codec name is sorted into a codec family after Unicode lower-casing, and unicode_lower's mapping
 * itself. Each test runs a table of cases and streams the input into the failure message so a
 * failing row names itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "presets/preset_rules.h"

namespace korvel {
namespace {

// Builds a preset whose video spec holds only width, height and CRF, leaving every other optional
// unset so each rule can be tried alone.
Preset sized(std::string name, std::optional<std::uint32_t> w, std::optional<std::uint32_t> h,
             std::optional<std::uint8_t> crf = std::nullopt) {
    Preset p;
    p.name = std::move(name);
    VideoSpec v;
    v.width = w;
    v.height = h;
    v.crf = crf;
    p.video = v;
    return p;
}

// The cases fix the order of rules: a blank name comes before a zero size, a zero size before an
// odd one, and an odd size before a bad CRF (1080x1921 with CRF 64 gets the even-size message). An
// odd width with no height passes, so the even rule needs both sizes. CRF 63 passes, 64 and 255
// fail.
TEST(ValidatePreset, RulesInOrder) {
    Preset no_video;
    no_video.name = "plain";
    // The name holds only Unicode spaces, so it counts as blank; " spaced " passes, so only a name
    // with nothing else in it is rejected.
    Preset blank_bad_size = sized(" \t\u3000\u2028\u00a0 ", 0, 7);
    Preset empty_video;
    empty_video.name = "v";
    empty_video.video = VideoSpec{};

    struct Case {
        Preset preset;
        std::string want;  // empty: passes
    };
    const Case cases[] = {
        {no_video, ""},
        {empty_video, ""},
        {sized(" spaced ", 1080, 1920), ""},
        {sized("", 1080, 1920), "预设 name 不能为空"},
        {blank_bad_size, "预设 name 不能为空"},
        {sized("w", 1080, std::nullopt), ""},
        {sized("odd-alone", 1081, std::nullopt), ""},
        {sized("z", 0, 7), "预设 z 宽高不能为 0"},
        {sized("z", 1080, 0), "预设 z 宽高不能为 0"},
        {sized("x", 1081, 1920), "预设 x 宽高须为偶数（当前 1081x1920）"},
        {sized("x", 1080, 1921, 64), "预设 x 宽高须为偶数（当前 1080x1921）"},
        {sized("c", std::nullopt, std::nullopt, 63), ""},
        {sized("c", std::nullopt, std::nullopt, 64), "预设 c CRF 超出范围 (0-63)"},
        {sized("c", 2, 2, 255), "预设 c CRF 超出范围 (0-63)"},
    };
    for (const auto& c : cases) {
        const Status s = validate_preset(c.preset);
        if (c.want.empty()) {
            EXPECT_TRUE(s.ok()) << c.preset.name << ": " << s.error();
        } else {
            // ASSERT ends the whole test on failure, so s.error() is only read once the status is
            // known to have failed.
            ASSERT_FALSE(s.ok()) << c.want;
            EXPECT_EQ(s.error(), c.want);
        }
    }
}

// Matching is by substring of the lower-cased name, and an H.264 marker wins: "avc-265" is H264.
// "H.265" is Hevc, yet "H.264" is Other.
TEST(CodecFamily, SubstringsAfterLowerCasing) {
    struct Case {
        const char* codec;
        CodecFamily want;
    };
    const Case cases[] = {
        {"libx264", CodecFamily::H264},    {"h264_nvenc", CodecFamily::H264}, {"h264_qsv", CodecFamily::H264},
        {"h264_amf", CodecFamily::H264},   {"x264", CodecFamily::H264},       {"AVC", CodecFamily::H264},
        {"LIBX264", CodecFamily::H264},    {"avc-265", CodecFamily::H264},    {"libx265", CodecFamily::Hevc},
        {"hevc_nvenc", CodecFamily::Hevc}, {"hevc_qsv", CodecFamily::Hevc},   {"HEVC_AMF", CodecFamily::Hevc},
        {"x265", CodecFamily::Hevc},       {"H.265", CodecFamily::Hevc},      {"prores_ks", CodecFamily::Other},
        {"gif", CodecFamily::Other},       {"mpeg4", CodecFamily::Other},     {"", CodecFamily::Other},
        {"H.264", CodecFamily::Other},
        // Look-alike letters lower-case to themselves, not to ASCII.
        {"\u0391VC", CodecFamily::Other},  {"\uff28\uff25\uff36\uff23", CodecFamily::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(codec_family(c.codec), c.want) << c.codec;
}

// Other covers both a preset without video and a video spec without a codec; only a set codec is
// classified.
TEST(CodecFamily, PresetWithoutVideoCodecIsOther) {
    Preset p;
    p.name = "a";
    EXPECT_EQ(preset_codec_family(p), CodecFamily::Other);
    p.video = VideoSpec{};
    EXPECT_EQ(preset_codec_family(p), CodecFamily::Other);
    p.video->codec = "libx265";
    EXPECT_EQ(preset_codec_family(p), CodecFamily::Hevc);
}

// Σ becomes σ, not the final form, so no mapping depends on the letters around it.
TEST(UnicodeLower, FullMappingBeyondAscii) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"LibX264", "libx264"},
        {"ÀÉÎØÞ", "àéîøþ"},
        {"ĀĞŁŸ", "āğłÿ"},
        {"ΑΒΓΣΩ", "αβγσω"},
        {"ДЖЯЁ", "джяё"},
        {"ＡＢＣ", "ａｂｃ"},
        {"\u212a\u2126", "kω"},         // Kelvin and Ohm signs
        {"\u0130", "i\u0307"},          // the one mapping to two characters
        {"中文 123 ß", "中文 123 ß"},  // nothing to map
        {"\xff" "A", "\xff" "a"},       // a stray byte is kept
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace korvel
