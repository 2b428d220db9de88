/*
 * Checks how preset_from_json reads text into a Preset, how preset_to_json lays one out, and how
 * clone_preset copies one. The reader is held to exact messages ending in a line and column,
 * across bad types, out-of-range numbers, duplicate and missing keys, trailing text and cut-off
 * input. Several input forms (object, array, explicit nulls, unknown keys) must read to the same
 * Preset. The writer must give one fixed layout that reads back equal. gif_loop and kGifLoopText
 * are one preset in both shapes, so they tie the two directions together.
 */
#include <gtest/gtest.h>

#include <string>

#include "presets/preset.h"

namespace korvel {
namespace {

// The exact text preset_to_json must give for gif_loop(). It has two-space indents, every field in
// a fixed order, unset optionals as null, each list item on its own line and no final line feed.
const char* const kGifLoopText =
    "{\n"
    "  \"name\": \"gif-loop\",\n"
    "  \"description\": \"GIF 动图 ≤720p 循环\",\n"
    "  \"category\": \"web\",\n"
    "  \"container\": \"gif\",\n"
    "  \"video\": {\n"
    "    \"codec\": \"gif\",\n"
    "    \"width\": 720,\n"
    "    \"height\": null,\n"
    "    \"bitrate\": null,\n"
    "    \"crf\": null,\n"
    "    \"fps\": 15,\n"
    "    \"preset\": null,\n"
    "    \"pix_fmt\": null\n"
    "  },\n"
    "  \"audio\": null,\n"
    "  \"filters\": [\n"
    "    \"split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse\"\n"
    "  ],\n"
    "  \"extra_args\": [],\n"
    "  \"hw_accel\": \"auto\"\n"
    "}";

// "{message} at line {l} column {c}" with a non-empty message and numbers.
bool has_position_suffix(const std::string& message) {
    // Takes the last " at line " and the last " column " in the message. at == 0 rejects a message
    // that is only the suffix, and col < at rejects the words in the wrong order.
    const std::size_t at = message.rfind(" at line ");
    const std::size_t col = message.rfind(" column ");
    if (at == std::string::npos || at == 0 || col == std::string::npos || col < at) return false;
    const std::string line = message.substr(at + 9, col - at - 9);
    const std::string column = message.substr(col + 8);
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(line) && digits(column);
}

// Builds the same preset as kGifLoopText. Fields left unset, such as height, bitrate and audio,
// are the ones the text writes as null.
Preset gif_loop() {
    Preset p;
    p.name = "gif-loop";
    p.description = "GIF 动图 ≤720p 循环";
    p.category = "web";
    p.container = "gif";
    VideoSpec v;
    v.codec = "gif";
    v.width = 720;
    v.fps = 15;
    p.video = v;
    p.filters = {"split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse"};
    p.hw_accel = "auto";
    return p;
}

// Gives back the parser's message, or a fixed marker when parsing succeeds, so a case that wrongly
// reads shows as a mismatch in EXPECT_EQ rather than an access to a missing error.
std::string read_error(std::string_view text) {
    auto p = preset_from_json(text);
    return p ? std::string("(read a preset)") : p.error();
}

TEST(PresetJson, ReaderMessagesAndPositions) {
    struct Case {
        std::string text;
        std::string want;
    };
    // The column counts bytes on the current line up to the last one consumed. So "{}" fails at
    // column 2 and empty text at column 0. A byte order mark is not skipped, so it fails at column
    // 1. In the duplicate-key cases the column points at the closing quote of the second key.
    const Case cases[] = {
        {"{}", "missing field `name` at line 1 column 2"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":"a","video":{"width":1080.0}})",
         "invalid type: floating point `1080.0`, expected u32 at line 1 column 35"},
        {R"({"name":"a","video":{"width":"1080"}})", "invalid type: string \"1080\", expected u32 at line 1 column 35"},
        {R"({"name":"a","video":{"crf":300}})", "invalid value: integer `300`, expected u8 at line 1 column 30"},
        {R"({"name":"a","filters":null})", "invalid type: null, expected a sequence at line 1 column 26"},
        {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
        {"[]", "invalid length 0, expected struct Preset with 9 elements at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"name\":\"a\"}", "expected value at line 1 column 1"},
        {R"({"name":"a","video":{"width":-2}})", "invalid value: integer `-2`, expected u32 at line 1 column 31"},
        // Integer and floating-point edges of u32 and u8.
        {R"({"name":"a","video":{"fps":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
        {R"({"name":"a","video":{"fps":1e3}})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 30"},
        {R"({"name":"a","audio":{"samplerate":18446744073709551616}})",
         "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 54"},
        {R"({"name":"a","audio":{"channels":true}})", "invalid type: boolean `true`, expected u8 at line 1 column 36"},
        {R"({"name":"a","audio":{"channels":2.5}})", "invalid type: floating point `2.5`, expected u8 at line 1 column 35"},
        // Other types where a record, list or text is wanted.
        {R"("a")", "invalid type: string \"a\", expected struct Preset at line 1 column 3"},
        {"null", "invalid type: null, expected struct Preset at line 1 column 4"},
        {R"({"name":"a","video":5})", "invalid type: integer `5`, expected struct VideoSpec at line 1 column 21"},
        {R"({"name":"a","audio":"x"})", "invalid type: string \"x\", expected struct AudioSpec at line 1 column 23"},
        {R"({"name":"a","filters":{}})", "invalid type: map, expected a sequence at line 1 column 22"},
        {R"({"name":"a","extra_args":["-y",1]})", "invalid type: integer `1`, expected a string at line 1 column 32"},
        {R"({"name":"a","container":["mp4"]})", "invalid type: sequence, expected a string at line 1 column 24"},
        {R"({"name":"a","video":{"width":"a\"b\\c"}})",
         "invalid type: string \"a\\\"b\\\\c\", expected u32 at line 1 column 38"},
        // A repeated key fails whatever its first value; unknown keys may repeat.
        {R"({"container":null,"x":1,"x":2,"container":"mp4"})", "duplicate field `container` at line 1 column 41"},
        // Keys compare byte for byte after unescaping.
        {R"({"Name":"a"})", "missing field `name` at line 1 column 12"},
        {R"({"n\u0061me":"a","name":"b"})", "duplicate field `name` at line 1 column 23"},
        // The array form: nested records too, and no more values than fields.
        {R"({"name":"a","video":[1]})", "invalid type: integer `1`, expected a string at line 1 column 22"},
        {R"(["a","","",null,null,null,[],[],null,1])", "trailing characters at line 1 column 38"},
        // The first fault met in the text wins.
        {"{\"name\":5, garbage", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"{\"name\":\"a\",\n\"video\":{\"crf\":-1}, x", "invalid value: integer `-1`, expected u8 at line 2 column 17"},
    };
    // Each case is listed with its input, so a failing message shows which text caused it.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.want) << c.text;
}

TEST(PresetJson, GifLoopIsWrittenInTheOneLayout) {
    auto text = preset_to_json(gif_loop());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, kGifLoopText);
    // Reading the fixed text back must rebuild gif_loop() exactly, so the layout loses nothing the
    // reader needs.
    auto back = preset_from_json(kGifLoopText);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, gif_loop());
}

TEST(PresetJson, MinimalPresetReadsTheSameInEveryForm) {
    Preset a;
    a.name = "a";
    // Unknown keys with nested values are skipped, and an explicit null equals an absent key. The
    // array form may stop early, here after only the name. With all nine values it follows the
    // written field order, and whitespace of any kind may surround the value.
    const std::string forms[] = {
        R"({"name":"a"})",
        R"( { "unknown" : [ {"x": [1, {"y": null}]}, {"z": "\u00e9"} ], "name" : "a" } )",
        R"(["a"])",
        "{\"name\":\"a\",\"container\":null,\"video\":null,\"audio\":null,\"hw_accel\":null}",
        "\t\r\n[\"a\", \"\", \"\", null, null, null, [], [], null]\n",
    };
    for (const auto& text : forms) {
        auto p = preset_from_json(text);
        ASSERT_TRUE(p) << text << ": " << p.error();
        EXPECT_EQ(*p, a) << text;
    }
    // Even the smallest preset writes every field: empty strings as "", unset optionals as null
    // and empty lists as [] on one line.
    auto written = preset_to_json(a);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written,
              "{\n"
              "  \"name\": \"a\",\n"
              "  \"description\": \"\",\n"
              "  \"category\": \"\",\n"
              "  \"container\": null,\n"
              "  \"video\": null,\n"
              "  \"audio\": null,\n"
              "  \"filters\": [],\n"
              "  \"extra_args\": [],\n"
              "  \"hw_accel\": null\n"
              "}");
}

TEST(PresetJson, EmptyNestedRecordIsPresentAndWrittenAsNulls) {
    // Both {} and [] for a nested record give a record that is present with all of its fields
    // unset. This differs from null, which leaves it absent, and shows in the written text as a
    // block of nulls.
    auto p = preset_from_json(R"({"name":"a","video":{},"audio":[]})");
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->video);
    EXPECT_EQ(*p->video, VideoSpec{});
    ASSERT_TRUE(p->audio);
    EXPECT_EQ(*p->audio, AudioSpec{});
    auto text = preset_to_json(*p);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("  \"video\": {\n"
                         "    \"codec\": null,\n"
                         "    \"width\": null,\n"
                         "    \"height\": null,\n"
                         "    \"bitrate\": null,\n"
                         "    \"crf\": null,\n"
                         "    \"fps\": null,\n"
                         "    \"preset\": null,\n"
                         "    \"pix_fmt\": null\n"
                         "  },\n"
                         "  \"audio\": {\n"
                         "    \"codec\": null,\n"
                         "    \"bitrate\": null,\n"
                         "    \"samplerate\": null,\n"
                         "    \"channels\": null\n"
                         "  },\n"),
              std::string::npos)
        << *text;
}

TEST(PresetJson, WrittenPresetsReadBackEqual) {
    Preset full;
    full.name = "全 \"quoted\" \\ name";
    full.description = "line one\nline two\t制表\x01";
    full.category = "";
    full.container = "";
    // The values sit at the edges: a zero, the largest u32, the largest u8 and, in the audio
    // record, a zero u8 and an empty string.
    full.video = VideoSpec{"libx264", 0u, 4294967295u, "8M", std::uint8_t{255}, 60u, "slow", "yuv420p"};
    full.audio = AudioSpec{"aac", "", 48000u, std::uint8_t{0}};
    full.filters = {"scale=1080:-2", "", "fps=30"};
    full.extra_args = {"-movflags", "+faststart", "/"};
    full.hw_accel = "nvenc";

    // Round-trips a preset with quotes, backslashes, control bytes and empty strings, the gif
    // preset, and a default Preset whose name is empty.
    for (const Preset& p : {full, gif_loop(), Preset{}}) {
        auto text = preset_to_json(p);
        ASSERT_TRUE(text);
        auto back = preset_from_json(*text);
        ASSERT_TRUE(back) << *text << "\n" << back.error();
        EXPECT_EQ(*back, p);
    }
    const std::string text = preset_to_json(full).value();
    EXPECT_NE(text.find(R"("description": "line one\nline two\t制表\u0001")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("name": "全 \"quoted\" \\ name")"), std::string::npos) << text;
    EXPECT_NE(text.find("\"extra_args\": [\n    \"-movflags\",\n    \"+faststart\",\n    \"/\"\n  ]"),
              std::string::npos)
        << text;

    // The copy is independent of its source.
    Preset copy = clone_preset(full);
    EXPECT_EQ(copy, full);
    // Changing the copy's nested video record and its filter list must leave the source untouched.
    // This shows the copy owns its own nested data.
    copy.video->codec = "libx265";
    copy.filters.push_back("x");
    EXPECT_EQ(full.video->codec, "libx264");
    EXPECT_EQ(full.filters.size(), 3u);
}

// Every proper prefix of the written text, from empty up to one byte short, must be refused, and
// the message must still end in a line and column.
TEST(PresetJson, EveryTruncatedFileIsRefusedWithAPositionedMessage) {
    const std::string text = preset_to_json(gif_loop()).value();
    for (std::size_t n = 0; n < text.size(); ++n) {
        auto p = preset_from_json(std::string_view(text).substr(0, n));
        ASSERT_FALSE(p) << "prefix of " << n << " bytes was read";
        // has_position_suffix only checks the message's shape, so any parser message with valid
        // numbers passes here.
        EXPECT_TRUE(has_position_suffix(p.error())) << n << ": " << p.error();
    }
    // Right after the first line feed: line 2, column 0.
    EXPECT_EQ(read_error(std::string_view(text).substr(0, 2)), "EOF while parsing an object at line 2 column 0");
}

}  // namespace
}  // namespace korvel
