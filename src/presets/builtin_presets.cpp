/*
 * Builds the shipped preset catalogue afresh on each call. Seven platform presets share one shape
 * through platform() and differ only in size, bit rate, speed, audio rate and extra arguments.
 * Three more (a ProRes master, a looping GIF and a source-matching copy) are filled in field by
 * field. All ten start from make(), so each has hw_accel "auto" and leaves every field it does not
 * set absent.
 */
#include "presets/builtin_presets.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

namespace {

// Arguments come as name, category, container, description, which is not the member order; video,
// audio, filters and extra_args stay absent or empty for the caller to fill.
Preset make(std::string name, std::string category, std::string container, std::string description) {
    Preset p;
    p.name = std::move(name);
    p.description = std::move(description);
    p.category = std::move(category);
    p.container = std::move(container);
    p.hw_accel = "auto";
    return p;
}

// The common shape of the platform presets: sized H.264/H.265 with a bit
// rate, 30 fps, yuv420p, and stereo AAC.
Preset platform(std::string name, std::string description, std::string codec,
                std::uint32_t width, std::uint32_t height, std::string bitrate, std::string speed,
                std::string audio_bitrate, std::uint32_t samplerate, std::vector<std::string> extra_args) {
    // Every platform preset is in category "social" with an MP4 container; only the arguments
    // vary.
    Preset p = make(std::move(name), "social", "mp4", std::move(description));
    VideoSpec v;
    v.codec = std::move(codec);
    v.width = width;
    v.height = height;
    v.bitrate = std::move(bitrate);
    v.fps = 30;
    v.preset = std::move(speed);
    v.pix_fmt = "yuv420p";
    p.video = std::move(v);
    AudioSpec a;
    a.codec = "aac";
    a.bitrate = std::move(audio_bitrate);
    a.samplerate = samplerate;
    a.channels = 2;
    p.audio = std::move(a);
    p.extra_args = std::move(extra_args);
    return p;
}

}  // namespace

std::vector<Preset> builtin_presets() {
    // ffmpeg's faststart flag moves the MP4 index to the front of the file; six of the seven
    // platform presets pass it.
    const std::vector<std::string> faststart{"-movflags", "+faststart"};
    std::vector<Preset> list;
    // Ten, one for each push below.
    list.reserve(10);

    list.push_back(platform("douyin-hd", "抖音竖屏高清 9:16 1080x1920 H.264 8-12Mbps", "libx264", 1080, 1920, "10M",
                            "medium", "160k", 48000, faststart));
    list.push_back(platform("douyin-save", "抖音竖屏省流 720x1280 H.264 4-6Mbps", "libx264", 720, 1280, "5M", "fast",
                            "128k", 44100, faststart));
    list.push_back(platform("bili-hd", "B站横屏高清 16:9 1920x1080 H.264 10-15Mbps", "libx264", 1920, 1080, "12M",
                            "medium", "192k", 48000, faststart));
    // Its extra arguments are only the hvc1 tag for the HEVC stream, with no faststart flag.
    list.push_back(platform("bili-4k-hevc", "B站横屏4K 3840x2160 HEVC 35-45Mbps", "libx265", 3840, 2160, "40M",
                            "medium", "192k", 48000, {"-tag:v", "hvc1"}));
    list.push_back(platform("wechat-square", "微信视频号方形 1:1 1080x1080", "libx264", 1080, 1080, "8M", "medium",
                            "160k", 48000, faststart));
    list.push_back(platform("xhs-vertical", "小红书竖版 3:4 1080x1440", "libx264", 1080, 1440, "8M", "medium", "160k",
                            48000, faststart));
    list.push_back(platform("wechat-attach", "微信附件档 1280x720 H.264 2-3Mbps", "libx264", 1280, 720, "2500k",
                            "fast", "96k", 44100, faststart));

    {
        // No size, bit rate or frame rate is set. Audio is uncompressed 16-bit PCM, so it carries
        // a sample rate and channels but no bit rate. Profile 3 goes to the encoder as an extra
        // argument.
        Preset p = make("prores-master", "master", "mov", "ProRes 422 HQ 母版 MOV");
        VideoSpec v;
        v.codec = "prores_ks";
        v.pix_fmt = "yuv422p10le";
        p.video = std::move(v);
        AudioSpec a;
        a.codec = "pcm_s16le";
        a.samplerate = 48000;
        a.channels = 2;
        p.audio = std::move(a);
        p.extra_args = {"-profile:v", "3"};
        list.push_back(std::move(p));
    }
    {
        // Only the width (720) is set, the height is absent, and there is no audio record. The
        // single filter graph splits the stream, builds a palette from one copy and applies it to
        // the other.
        Preset p = make("gif-loop", "web", "gif", "GIF 动图 ≤720p 循环");
        VideoSpec v;
        v.codec = "gif";
        v.width = 720;
        v.fps = 15;
        p.video = std::move(v);
        p.filters = {"split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse"};
        list.push_back(std::move(p));
    }
    {
        // Quality comes from CRF 18 rather than a bit rate; size, frame rate, sample rate and
        // channels are left absent.
        Preset p = make("match-source-copy", "master", "mkv", "Match Source 复制档：不改规格，仅重封装/重编码");
        VideoSpec v;
        v.codec = "libx264";
        v.crf = 18;
        v.preset = "medium";
        v.pix_fmt = "yuv420p";
        p.video = std::move(v);
        AudioSpec a;
        a.codec = "aac";
        a.bitrate = "192k";
        p.audio = std::move(a);
        list.push_back(std::move(p));
    }
    return list;
}

}  // namespace korvel
