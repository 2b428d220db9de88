// The probe and ffmpeg-check commands, run as the real program.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::RunOptions;
using test::TempDir;

// A folder, the only one on PATH, holding the fake tool under the given names.
struct FakeBin {
    TempDir dir;
    // Each name becomes a symlink to the same fake script. An empty list gives a PATH with no
    // tools on it.
    explicit FakeBin(std::initializer_list<const char*> names) {
        for (const char* n : names) fs::create_symlink(fs::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", dir / n);
    }
    RunOptions options() const {
        RunOptions o;
        o.env["PATH"] = dir.path().string();
        o.env["FAKE_FFPROBE_ARGS_FILE"] = (dir / "args").string();
        return o;
    }
};

// Duration "-2.5" s becomes -2500000 µs, and "30000/1001" is split into fps_num and fps_den. With
// no audio stream the audio fields are 0 and has_audio is false. The quote inside format_name is
// escaped in the output.
TEST(ProbeCommand, PrintsTheProbeAsPrettyJson) {
    FakeBin bin({"ffprobe"});
    test::write_file(bin.dir / "report.json", R"({
      "streams": [{"codec_type": "video", "width": 1280, "height": 720, "r_frame_rate": "30000/1001"}],
      "format": {"duration": "-2.5", "format_name": "影\"片"}})");
    RunOptions o = bin.options();
    o.env["FAKE_FFPROBE_REPORT"] = (bin.dir / "report.json").string();
    const auto r = test::run_korvel({"probe", "a.mp4", "b.mp4"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\n"
              "  \"duration_us\": -2500000,\n"
              "  \"width\": 1280,\n"
              "  \"height\": 720,\n"
              "  \"fps_num\": 30000,\n"
              "  \"fps_den\": 1001,\n"
              "  \"audio_channels\": 0,\n"
              "  \"audio_sample_rate\": 0,\n"
              "  \"has_video\": true,\n"
              "  \"has_audio\": false,\n"
              "  \"format_name\": \"影\\\"片\"\n"
              "}\n");
    // Only the first file is probed.
    EXPECT_EQ(test::read_file(bin.dir / "args"), "-v\nquiet\n-print_format\njson\n-show_streams\n-show_format\na.mp4\n");
}

// Uses the real ffprobe from the inherited PATH on a generated clip that has both a video and an
// audio stream.
TEST(ProbeCommand, RealClipWithSound) {
    TempDir dir;
    ASSERT_TRUE(test::make_clip(dir / "clip.mp4"));
    const auto r = test::run_korvel({"probe", (dir / "clip.mp4").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n  \"has_video\": true,\n  \"has_audio\": true,\n"), std::string::npos) << r.out;
}

TEST(ProbeCommand, Errors) {
    struct Case {
        std::vector<std::string> args;
        bool with_ffprobe;
        const char* out;
    };
    const Case cases[] = {
        {{"probe"}, true, "[错误] 用法: korvel probe <input>\n"},
        {{"probe", "a.mp4"}, false, "[错误] 系统中找不到 ffprobe（请确认 FFmpeg 在 PATH 中）\n"},
    };
    for (const auto& c : cases) {
        // Without ffprobe the folder is empty, so PATH holds no tools at all.
        FakeBin bin(c.with_ffprobe ? std::initializer_list<const char*>{"ffprobe"}
                                   : std::initializer_list<const char*>{});
        RunOptions o = bin.options();
        // FAKE_FFPROBE_EXIT is set in both cases. Both fail before the script could run, with the
        // usage line or the lookup error.
        o.env["FAKE_FFPROBE_EXIT"] = "1";
        const auto r = test::run_korvel(c.args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // ffprobe fails quietly: the message ends after the blank.
    FakeBin bin({"ffprobe"});
    RunOptions o = bin.options();
    o.env["FAKE_FFPROBE_EXIT"] = "1";
    const auto r = test::run_korvel({"probe", "a.mp4"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[错误] ffprobe 探测失败: \n");
}

// Runs the real ffmpeg. The first line must be its version line, and the rest is exactly one
// hardware summary line. Any extra word is ignored.
TEST(FfmpegCheckCommand, VersionLineThenEncoders) {
    const auto r = test::run_korvel({"ffmpeg-check", "ignored"});
    EXPECT_EQ(r.status, 0);
    const std::size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // rfind with a start of 0 tests whether the output begins with the text.
    EXPECT_EQ(r.out.rfind("ffmpeg version ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(nl + 1), "硬件探测: NVENC(h264/hevc)=✓/✓ QSV=✓/✓ AMF=✗/✗ 软件x264=✓ x265=✓\n");
}

// A PATH with no tools makes the ffmpeg lookup fail with status 1.
TEST(FfmpegCheckCommand, WithoutFfmpeg) {
    FakeBin bin({});
    const auto r = test::run_korvel({"ffmpeg-check"}, bin.options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[错误] 系统中找不到 ffmpeg（请确认 FFmpeg 在 PATH 中）\n");
}

}  // namespace
}  // namespace korvel
