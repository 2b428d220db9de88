/*
 * Tests the ffmpeg argument list built from a preset and an encoder choice: every list starts with
 * the fixed input head and ends with the progress tail and the output path, with video, audio,
 * filter, container and extra arguments between. builtin finds a built-in preset by name and
 * concat joins pieces, so each expected list reads as head, middle, tail.
 */
#include "ffmpeg/ffmpeg_args.h"

#include <gtest/gtest.h>

#include "presets/builtin_presets.h"

namespace korvel {
namespace {

using Args = std::vector<std::string>;

// A missing name fails the test yet returns an empty preset, so the comparison still runs and
// reports.
Preset builtin(const std::string& name) {
    for (auto& p : builtin_presets())
        if (p.name == name) return p;
    ADD_FAILURE() << "no built-in preset " << name;
    return {};
}

Args concat(std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Args head = {"-hide_banner", "-y", "-nostdin", "-i", "in.mp4"};
const Args tail = {"-progress", "pipe:1", "-nostats", "out.mp4"};
const EncoderChoice software_x264{"libx264", {}, std::nullopt, false};

TEST(BuildFfmpegArgs, NameOnlyPreset) {
    Preset p;
    p.name = "bare";
    EXPECT_EQ(build_ffmpeg_args("in.mp4", "out.mp4", p, std::nullopt), concat({head, tail}));
}

// The software choice keeps the preset's -b:v and -preset medium; the hardware choice puts its own
// arguments right after -c:v in place of those two, while -r and -pix_fmt stay.
TEST(BuildFfmpegArgs, DouyinHdWithSoftwareHardwareAndNoChoice) {
    const Preset p = builtin("douyin-hd");
    const Args rest = {"-c:a", "aac", "-b:a", "160k", "-ar", "48000", "-ac", "2", "-vf",
                       "scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black",
                       "-movflags", "+faststart"};
    const Args software = concat({head,
                                  {"-c:v", "libx264", "-b:v", "10M", "-preset", "medium", "-r", "30", "-pix_fmt",
                                   "yuv420p"},
                                  rest, tail});
    EXPECT_EQ(build_ffmpeg_args("in.mp4", "out.mp4", p, software_x264), software);
    // Without a choice the preset's own codec gives the same list.
    EXPECT_EQ(build_ffmpeg_args("in.mp4", "out.mp4", p, std::nullopt), software);

    const EncoderChoice nvenc{"h264_nvenc", {"-rc", "vbr", "-cq", "23", "-b:v", "10M"}, "libx264", true};
    EXPECT_EQ(build_ffmpeg_args("in.mp4", "out.mp4", p, nvenc),
              concat({head,
                      {"-c:v", "h264_nvenc", "-rc", "vbr", "-cq", "23", "-b:v", "10M", "-r", "30", "-pix_fmt",
                       "yuv420p"},
                      rest, tail}));
}

// gif-loop drops audio with -an, gets a palette filter and, from its gif container, -loop 0;
// match-source-copy encodes with CRF 18 and AAC audio.
TEST(BuildFfmpegArgs, GifLoopAndMatchSource) {
    EXPECT_EQ(build_ffmpeg_args("in.mp4", "out.mp4", builtin("gif-loop"), std::nullopt),
              concat({head,
                      {"-c:v", "gif", "-r", "15", "-an", "-vf", "split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse",
                       "-loop", "0"},
                      tail}));
    EXPECT_EQ(build_ffmpeg_args("in.mp4", "out.mp4", builtin("match-source-copy"), software_x264),
              concat({head,
                      {"-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "aac",
                       "-b:a", "192k"},
                      tail}));
}

// A zero width still gives a scale and pad pair, filters join by commas after it with empty ones
// kept, an empty audio codec still writes -c:a, and the gif container adds -loop 0 before the
// extra arguments.
TEST(BuildFfmpegArgs, ChoiceCodecAudioAndFilterDetails) {
    Preset p;
    p.name = "x";
    p.container = "gif";
    p.video = VideoSpec{};
    p.video->codec = "libx264";
    p.video->width = 0;
    p.video->height = 7;
    p.audio = AudioSpec{};
    p.audio->codec = "";
    p.filters = {"a", "", "b"};
    p.extra_args = {"-x", ""};
    // An empty encoder in the choice adds no "-c:v", not even the preset's.
    const EncoderChoice empty{"", {"-ignored"}, std::nullopt, false};
    EXPECT_EQ(build_ffmpeg_args("in.mp4", "out.mp4", p, empty),
              concat({head,
                      {"-c:a", "", "-vf",
                       "scale=0:7:force_original_aspect_ratio=decrease,pad=0:7:(ow-iw)/2:(oh-ih)/2:color=black,a,,b",
                       "-loop", "0", "-x", ""},
                      tail}));

    // Without a video part the choice is not used; "GIF" is not "gif".
    Preset q;
    q.name = "y";
    q.container = "GIF";
    EXPECT_EQ(build_ffmpeg_args("in.mp4", "out.mp4", q, software_x264), concat({head, tail}));
}

// A path gets ./ when it starts with '-' or has a colon before any slash, so ffmpeg reads it as a
// file; a colon after a slash or an absolute path is left alone, for the input at index 4 and the
// output at the end alike.
TEST(BuildFfmpegArgs, PathsThatLookLikeOptionsOrProtocolsGetDotSlash) {
    struct Case {
        const char* path;
        const char* arg;
    };
    const Case cases[] = {
        {"-", "./-"},
        {"-out.mp4", "./-out.mp4"},
        {"pipe:1", "./pipe:1"},
        {"rtmp://host/live", "./rtmp://host/live"},
        {"a:b/c.mp4", "./a:b/c.mp4"},
        {"dir/a:b.mp4", "dir/a:b.mp4"},
        {"dir/-x.mp4", "dir/-x.mp4"},
        {"/abs/pipe:1", "/abs/pipe:1"},
        {"视频 1.mp4", "视频 1.mp4"},
        {"bad\xff.mp4", "bad\xff.mp4"},  // the path's own bytes reach ffmpeg
    };
    Preset p;
    p.name = "bare";
    for (const auto& c : cases) {
        const Args args = build_ffmpeg_args(c.path, c.path, p, std::nullopt);
        EXPECT_EQ(args[4], c.arg) << c.path;
        EXPECT_EQ(args.back(), c.arg) << c.path;
    }
}

}  // namespace
}  // namespace korvel
