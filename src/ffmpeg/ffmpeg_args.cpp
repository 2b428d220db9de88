/*
 * Builds the argument vector for one ffmpeg transcode from a preset and an optional encoder
 * choice. The video encoder comes from the choice when one is given, otherwise from the preset. A
 * hardware choice replaces the bitrate, crf and preset options with its own arguments. A width and
 * height add scale-and-pad filters ahead of the preset's own filters, and all of them are joined
 * into one -vf. Both paths pass through media_path_arg.
 */
#include "ffmpeg/ffmpeg_args.h"

#include <fmt/format.h>

namespace korvel {

std::string media_path_arg(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // Absolute paths are returned unchanged, and so is an empty path.
    if (bytes.empty() || path.is_absolute()) return bytes;
    const std::size_t sep = bytes.find('/');
    const std::size_t colon = bytes.find(':');
    const bool looks_like_option = bytes.front() == '-';
    // Example: in "a:b/c" the colon at 1 comes before the slash at 3, so it becomes "./a:b/c". In
    // "dir/a:b" the slash comes first, so it stays as it is.
    const bool looks_like_protocol = colon != std::string::npos && (sep == std::string::npos || colon < sep);
    if (looks_like_option || looks_like_protocol) return "./" + bytes;
    return bytes;
}

std::vector<std::string> build_ffmpeg_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           const Preset& preset, const std::optional<EncoderChoice>& choice) {
    std::vector<std::string> args = {"-hide_banner", "-y", "-nostdin", "-i", media_path_arg(input)};
    auto add = [&args](std::string a, std::string b) {
        args.push_back(std::move(a));
        args.push_back(std::move(b));
    };
    const bool is_gif = preset.container && *preset.container == "gif";

    std::vector<std::string> filters;
    if (preset.video) {
        const VideoSpec& v = *preset.video;
        if (choice) {
            // A choice with an empty encoder adds no -c:v and does not fall back to the preset's
            // codec.
            if (!choice->encoder.empty()) add("-c:v", choice->encoder);
        } else if (v.codec && !v.codec->empty()) {
            add("-c:v", *v.codec);
        }
        if (choice && choice->hardware) {
            // Hardware arguments carry their own rate control.
            args.insert(args.end(), choice->args.begin(), choice->args.end());
        } else {
            if (v.bitrate) add("-b:v", *v.bitrate);
            if (v.crf) add("-crf", std::to_string(unsigned{*v.crf}));
            if (v.preset) add("-preset", *v.preset);
        }
        if (v.fps) add("-r", std::to_string(*v.fps));
        if (v.pix_fmt) add("-pix_fmt", *v.pix_fmt);
        if (v.width && v.height) {
            // Example: for 1280 by 720, a 640x480 source is scaled to 960x720, which fits inside
            // while keeping its aspect. It is then padded black by (1280-960)/2 = 160 columns on
            // each side.
            filters.push_back(fmt::format("scale={}:{}:force_original_aspect_ratio=decrease", *v.width, *v.height));
            filters.push_back(fmt::format("pad={}:{}:(ow-iw)/2:(oh-ih)/2:color=black", *v.width, *v.height));
        }
    }

    if (preset.audio) {
        const AudioSpec& a = *preset.audio;
        if (a.codec) add("-c:a", *a.codec);
        if (a.bitrate) add("-b:a", *a.bitrate);
        if (a.samplerate) add("-ar", std::to_string(*a.samplerate));
        if (a.channels) add("-ac", std::to_string(unsigned{*a.channels}));
    } else if (is_gif) {
        args.push_back("-an");
    }

    filters.insert(filters.end(), preset.filters.begin(), preset.filters.end());
    // The generated scale and pad filters come first, so the preset's filters see the padded
    // frame.
    if (!filters.empty()) add("-vf", fmt::format("{}", fmt::join(filters, ",")));

    if (is_gif) add("-loop", "0");
    // Extra arguments are placed before the progress options and the output path, where ffmpeg
    // still applies them to this output.
    args.insert(args.end(), preset.extra_args.begin(), preset.extra_args.end());

    // "-progress pipe:1" sends key=value progress lines to standard output, which supervise_ffmpeg
    // reads. The output path has to stay last.
    args.insert(args.end(), {"-progress", "pipe:1", "-nostats", media_path_arg(output)});
    return args;
}

}  // namespace korvel
