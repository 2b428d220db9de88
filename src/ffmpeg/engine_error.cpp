/*
 * Sorts the standard error of a failed ffmpeg run into an error kind by substring search, renders
 * each kind as one message, spots hardware-encoder failures by their texts, and clips long error
 * text on a character boundary. Classification walks a fixed table of groups in order, so text
 * that matches needles of two groups takes the kind of the earlier group. Text that matches none
 * becomes FfmpegFailed and keeps the exit code.
 */
#include "ffmpeg/engine_error.h"

#include <fmt/format.h>

#include "ffmpeg/ffmpeg_text.h"
#include "platform/utf8.h"

namespace korvel {

namespace {

// The array size is fixed at four, so each group must list four needles: a missing one stays an
// empty string_view, and find on an empty needle matches every text.
struct Group {
    EngineErrorKind kind;
    std::string_view needles[4];
};

// Tried in this order; the first hit decides.
constexpr Group classify_groups[] = {
    {EngineErrorKind::InputUnreadable,
     {"No such file or directory", "Could not open input file", "could not open file", "Error setting input file"}},
    {EngineErrorKind::EncoderUnavailable,
     {"Unknown encoder", "Unknown decoder", "codec not found", "Cannot find a valid codec"}},
    {EngineErrorKind::InvalidArguments,
     {"Unrecognized option", "Option not found", "Invalid argument", "Error parsing option"}},
    {EngineErrorKind::UnsupportedSource,
     {"could not find codec parameters", "Invalid data found when processing input", "Invalid NAL",
      "does not contain any stream"}},
};

// Order does not matter here, since is_hw_failure stops at any single hit.
constexpr std::string_view hw_failure_signatures[] = {
    "OpenEncodeSessionEx failed",
    "No capable devices",
    "Could not initialize an NVENC",
    "Error initializing an NVENC",
    "Cannot load NVENC",
    "CreateDeviceAndCubemap failed",
    "Failed to create Direct3D device",
    "Error loading Intel(Q) SDK",
    "Failed to load GPU driver",
    "AMF: CreateContext",
    "d3d11va initialisation failure",
    "Error creating a MFX session",
    "Could not open encoder before EOF",
    "The current mfx implementation is not supported",
    "Error while opening encoder",
};

constexpr std::size_t clip_chars = 2000;

}  // namespace

// Only the kind comes from the table; the payload is always the whole trimmed text. A table match
// drops the exit code, so only unmatched text carries it into the message.
EngineError classify_ffmpeg_error(std::string_view stderr_text, std::optional<int> exit_code) {
    std::string text(trim_space(stderr_text));
    for (const auto& group : classify_groups)
        for (std::string_view needle : group.needles)
            if (stderr_text.find(needle) != std::string_view::npos) return {group.kind, std::move(text), {}, {}};
    return EngineError::ffmpeg_failed(std::move(text), exit_code);
}

std::string engine_error_message(const EngineError& error) {
    switch (error.kind) {
        case EngineErrorKind::InputUnreadable:
            return fmt::format("输入文件不存在或无法打开: {}", error.text);
        case EngineErrorKind::EncoderUnavailable:
            return fmt::format("编码器不可用: {}", error.text);
        case EngineErrorKind::InvalidArguments:
            return fmt::format("命令行参数非法: {}", error.text);
        case EngineErrorKind::UnsupportedSource:
            return fmt::format("源格式不支持: {}", error.text);
        case EngineErrorKind::Cancelled:
            return "转码被用户取消";
        case EngineErrorKind::FfmpegFailed: {
            // An exit code of 1 prints as "exit=Some(1)"; an absent one prints as "exit=None".
            const std::string code = error.exit_code ? fmt::format("Some({})", *error.exit_code) : "None";
            return fmt::format("FFmpeg 运行失败 (exit={}): {}", code, error.text);
        }
        case EngineErrorKind::ProgramNotFound:
            return fmt::format("系统中找不到 {}（请确认 FFmpeg 在 PATH 中）", error.program);
        case EngineErrorKind::ProbeFailed:
            return fmt::format("ffprobe 探测失败: {}", error.text);
    }
    // Reached only for a value outside the listed kinds, which gives an empty message.
    return {};
}

bool is_hw_failure(std::string_view message) {
    for (std::string_view sig : hw_failure_signatures)
        if (message.find(sig) != std::string_view::npos) return true;
    return false;
}

std::string clip_error_text(std::string_view text) {
    // The size is counted in bytes. Text of at most 2000 bytes cannot hold more than 2000
    // characters, so it is returned as it is, with no UTF-8 check.
    if (text.size() <= clip_chars) return std::string(text);
    // Messages are built from lossy text, but a stray byte must not make the
    // cut land inside a character or run past the end.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    // The prefix is measured on the repaired text, so each replacement character counts like any
    // other character.
    return valid.substr(0, utf8_prefix_bytes(valid, clip_chars));
}

}  // namespace korvel
