/*
 * Tests the ffprobe-report parser on hand-written JSON, then probe_media and ffmpeg_version
 * through fake_ffmpeg.sh and through the installed tools. FakeTool makes a temporary folder the
 * only PATH entry and links the script there under the tool's name. It points prefixed variables
 * at a file the script prints to standard output and at a file where the script writes its
 * arguments, one per line. Parser cases pin how odd JSON values map to durations, frame rates and
 * widths.
 */
#include "ffmpeg/probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A folder, the only one on PATH, holding the stand-in as `program`
// ("ffprobe" or "ffmpeg").
class FakeTool {
public:
    explicit FakeTool(const std::string& program)
        : prefix_(program == "ffprobe" ? "FAKE_FFPROBE_" : "FAKE_FFMPEG_"), path_("PATH", bin_.path().string()) {
        fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", bin_ / program);
    }
    // What the fake prints on standard output: ffprobe's report, or ffmpeg's
    // version text.
    void stdout_text(const std::string& text) {
        test::write_file(bin_ / "stdout", text);
        // emplace replaces the previous ScopedEnv, so each call points the variable at the
        // rewritten file.
        out_.emplace(prefix_ + (prefix_ == "FAKE_FFPROBE_" ? "REPORT" : "VERSION"), (bin_ / "stdout").string());
    }
    std::string args_received() const { return test::read_file(bin_ / "args"); }
    const TempDir& bin() const { return bin_; }

private:
    TempDir bin_;
    std::string prefix_;
    ScopedEnv path_;
    ScopedEnv args_{prefix_ + "ARGS_FILE", (bin_ / "args").string()};
    std::optional<ScopedEnv> out_;
};

ProbeInfo parsed(const std::string& report) {
    auto info = parse_probe_report(report);
    // A failed parse is recorded, and a default ProbeInfo is returned so the comparison still
    // runs.
    EXPECT_TRUE(info.ok()) << (info.ok() ? "" : engine_error_message(info.error()));
    return info.ok() ? *info : ProbeInfo{};
}

TEST(ParseProbeReport, Duration) {
    struct Case {
        std::string duration;  // JSON text of /format/duration
        std::int64_t us;
    };
    // Beyond the range of a double, the digits decide, not the exponent's sign.
    const std::string tiny = "0." + std::string(399, '0') + "1e5";
    const std::string huge = "1" + std::string(400, '0') + "e-10";
    // Durations are read only from JSON strings, in seconds, and converted to microseconds: "1e3"
    // gives 1000000000 and "-1.5" gives -1500000. The bare number 10.5, "N/A", "nan", hex and a
    // leading space all give 0. Infinities and overflows saturate to INT64_MAX or INT64_MIN.
    const Case cases[] = {
        {'"' + tiny + '"', 0},         {'"' + huge + '"', INT64_MAX}, {"\"-" + huge + '"', INT64_MIN},
        {R"("1e-99999999999999999999")", 0}, {R"("-1e99999999999999999999")", INT64_MIN},
        {R"("10.500000")", 10500000}, {R"("N/A")", 0},     {R"("-1.5")", -1500000}, {"10.5", 0},
        {R"("1e3")", 1000000000},      {R"(".5")", 500000}, {R"(" 1")", 0},          {R"("0x10")", 0},
        {R"("nan")", 0},               {R"("INF")", INT64_MAX}, {R"("-Infinity")", INT64_MIN},
        {R"("1e400")", INT64_MAX},     {R"("1e-400")", 0},
    };
    for (const auto& c : cases) {
        const std::string report = std::string(R"({"format":{"duration":)") + c.duration + "}}";
        EXPECT_EQ(parsed(report).duration_us, c.us) << c.duration;
    }
}

TEST(ParseProbeReport, FrameRate) {
    struct Case {
        const char* rate;
        std::uint32_t num, den;
    };
    // A zero denominator becomes 1. A missing slash, a non-number, a negative value or anything
    // above UINT32_MAX gives 0/0.
    const Case cases[] = {
        {"30000/1001", 30000, 1001}, {"25/0", 25, 1}, {"0/0", 0, 1}, {"+24/1", 24, 1},
        {"25", 0, 0},                {"25/x", 0, 0},  {"-1/1", 0, 0}, {"4294967296/1", 0, 0},
    };
    for (const auto& c : cases) {
        const ProbeInfo info =
            parsed(std::string(R"({"streams":[{"codec_type":"video","r_frame_rate":")") + c.rate + "\"}]}");
        EXPECT_EQ(info.fps_num, c.num) << c.rate;
        EXPECT_EQ(info.fps_den, c.den) << c.rate;
    }
}

TEST(ParseProbeReport, StreamsOverwriteAndOddValues) {
    const ProbeInfo info = parsed(R"({
      "streams": [
        {"codec_type": "video", "width": 1920, "height": 1080, "r_frame_rate": "25/1"},
        {"codec_type": "video", "r_frame_rate": "25"},
        {"codec_type": "Video", "width": 640, "height": 480},
        {"codec_type": "subtitle", "width": 10},
        [1, 2],
        {"codec_type": "audio", "channels": 2, "sample_rate": "44100"},
        {"codec_type": "audio", "channels": 6, "sample_rate": 48000}
      ],
      "format": {"format_name": "mov,mp4,m4a", "duration": "2.0"}
    })");
    // Width, height and sample rate stay at their defaults. The second video item and the last
    // audio item overwrite the earlier ones; the first is absent and the last's numeric
    // sample_rate is not read. "Video" is matched case-sensitively and ignored, and the non-object
    // item is skipped.
    ProbeInfo expected;
    expected.duration_us = 2000000;
    expected.fps_num = 25;  // kept from the first video item
    expected.fps_den = 1;
    expected.audio_channels = 6;
    expected.has_video = true;
    expected.has_audio = true;
    expected.format_name = "mov,mp4,m4a";
    EXPECT_EQ(info, expected);

    struct Case {
        const char* width;
        std::uint32_t value;
    };
    // Only a non-negative JSON integer counts. 4294967297 keeps its low 32 bits, giving 1, while
    // 2^64 gives 0.
    const Case widths[] = {{"1920.0", 0}, {"-1", 0}, {"\"1920\"", 0}, {"4294967297", 1}, {"18446744073709551616", 0}};
    for (const auto& c : widths)
        EXPECT_EQ(parsed(std::string(R"({"streams":[{"codec_type":"video","width":)") + c.width + "}]}").width, c.value)
            << c.width;

    // Streams that are not an array, and a document that is not an object.
    EXPECT_EQ(parsed(R"({"streams":{"codec_type":"video"}})"), ProbeInfo{});
    // Both parse successfully but fill nothing.
    EXPECT_EQ(parsed("[]"), ProbeInfo{});
}

TEST(ParseProbeReport, JsonFaultsCarryTheReaderMessage) {
    auto empty = parse_probe_report("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(engine_error_message(empty.error()),
              "ffprobe 探测失败: ffprobe JSON 解析失败: EOF while parsing a value at line 1 column 0");
    auto trailing = parse_probe_report("{} x");
    ASSERT_FALSE(trailing.ok());
    EXPECT_EQ(trailing.error().kind, EngineErrorKind::ProbeFailed);
    EXPECT_EQ(trailing.error().text.rfind("ffprobe JSON 解析失败: trailing characters at line 1 column ", 0), 0u)
        << trailing.error().text;
    // Trailing whitespace is accepted, unlike the trailing "x" above.
    EXPECT_TRUE(parse_probe_report("{}\n\t ").ok());
}

TEST(ProbeMedia, ThroughAFakeFfprobe) {
    FakeTool tools("ffprobe");
    tools.stdout_text(R"({"streams":[{"codec_type":"audio","channels":1,"sample_rate":"8000"}],"format":{}})");
    auto info = probe_media("-clip:1.mp4");
    ASSERT_TRUE(info.ok()) << engine_error_message(info.error());
    EXPECT_TRUE(info->has_audio);
    EXPECT_EQ(info->audio_sample_rate, 8000u);
    // The relative name that looks like an option goes in with "./".
    EXPECT_EQ(tools.args_received(), "-v\nquiet\n-print_format\njson\n-show_streams\n-show_format\n./-clip:1.mp4\n");
}

TEST(ProbeMedia, FailuresOfFfprobe) {
    FakeTool tools("ffprobe");
    {
        ScopedEnv code("FAKE_FFPROBE_EXIT", "1");
        auto silent = probe_media("in.mp4");
        ASSERT_FALSE(silent.ok());
        // Exit 1 with nothing on standard error gives an empty detail after the prefix.
        EXPECT_EQ(engine_error_message(silent.error()), "ffprobe 探测失败: ");

        ScopedEnv err("FAKE_FFPROBE_STDERR", "in.mp4: Invalid data \xff\n");
        auto noisy = probe_media("in.mp4");
        ASSERT_FALSE(noisy.ok());
        // The invalid 0xFF byte on standard error becomes U+FFFD in the error text.
        EXPECT_EQ(noisy.error(), EngineError::probe_failed("in.mp4: Invalid data \uFFFD\n"));
    }
    fs::remove(tools.bin() / "ffprobe");
    auto missing = probe_media("in.mp4");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(engine_error_message(missing.error()), "系统中找不到 ffprobe（请确认 FFmpeg 在 PATH 中）");
}

TEST(ProbeMedia, RealFfprobeOnAClip) {
    TempDir dir;
    // The name holds a space and non-ASCII characters, to check the path reaches ffprobe intact.
    const fs::path clip = dir / "片段 1.mp4";
    ASSERT_TRUE(test::make_clip(clip, 1.0, 320, 240, true));
    auto info = probe_media(clip);
    ASSERT_TRUE(info.ok()) << engine_error_message(info.error());
    EXPECT_TRUE(info->has_video);
    EXPECT_TRUE(info->has_audio);
    EXPECT_EQ(info->width, 320u);
    EXPECT_EQ(info->height, 240u);
    EXPECT_EQ(info->fps_num, 25u);
    EXPECT_EQ(info->fps_den, 1u);
    EXPECT_GT(info->duration_us, 900000);
    EXPECT_LT(info->duration_us, 1200000);
    EXPECT_GT(info->audio_sample_rate, 0u);
    EXPECT_GT(info->audio_channels, 0u);
    EXPECT_NE(info->format_name.find("mp4"), std::string::npos);

    auto missing = probe_media(dir / "nothing.mp4");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, EngineErrorKind::ProbeFailed);
}

TEST(FfmpegVersion, FirstLineOfTheOutput) {
    auto real = ffmpeg_version();
    ASSERT_TRUE(real.ok());
    EXPECT_EQ(real->rfind("ffmpeg version ", 0), 0u) << *real;

    FakeTool tools("ffmpeg");
    struct Case {
        const char* out;
        const char* line;
    };
    // The result is the text up to the first line feed, with a carriage return dropped only
    // directly before it. A lone "\r" is kept, and a leading line feed gives an empty line.
    const Case cases[] = {{"", ""}, {"v1\r\nv2\n", "v1"}, {"only\r", "only\r"}, {"\nsecond", ""}};
    for (const auto& c : cases) {
        tools.stdout_text(c.out);
        auto line = ffmpeg_version();
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(*line, c.line);
    }
    EXPECT_EQ(tools.args_received(), "-hide_banner\n-version\n");

    fs::remove(tools.bin() / "ffmpeg");
    // A plain file without execute permission cannot be started. The failure carries errno 13 and
    // no exit code.
    test::write_file(tools.bin() / "ffmpeg", "not a program");
    auto denied = ffmpeg_version();
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(engine_error_message(denied.error()).rfind("FFmpeg 运行失败 (exit=None): ", 0), 0u);
    EXPECT_NE(denied.error().text.find("(os error 13)"), std::string::npos);
}

}  // namespace
}  // namespace korvel
