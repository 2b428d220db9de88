#pragma once
// Failures of the FFmpeg engine, their messages, and the tests made on them.

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

enum class EngineErrorKind {
    InputUnreadable,
    EncoderUnavailable,
    InvalidArguments,
    UnsupportedSource,
    Cancelled,
    FfmpegFailed,
    ProgramNotFound,
    ProbeFailed,
};

struct EngineError {
    EngineErrorKind kind = EngineErrorKind::FfmpegFailed;
    // The payload text of every kind but Cancelled and ProgramNotFound.
    std::string text;
    // FfmpegFailed only: the child's exit code, absent when there is none.
    std::optional<int> exit_code;
    // ProgramNotFound only: "ffmpeg" or "ffprobe".
    std::string program;

    static EngineError cancelled() { return {EngineErrorKind::Cancelled, {}, {}, {}}; }
    static EngineError program_not_found(std::string program) {
        return {EngineErrorKind::ProgramNotFound, {}, {}, std::move(program)};
    }
    static EngineError ffmpeg_failed(std::string text, std::optional<int> exit_code) {
        return {EngineErrorKind::FfmpegFailed, std::move(text), exit_code, {}};
    }
    static EngineError probe_failed(std::string text) { return {EngineErrorKind::ProbeFailed, std::move(text), {}, {}}; }

    bool operator==(const EngineError&) const = default;
};

// Sorts the standard error of a failed run into a kind by the substrings it
// holds; the payload is the text without white space at its ends.
EngineError classify_ffmpeg_error(std::string_view stderr_text, std::optional<int> exit_code);

// The one Chinese message of an error, as printed and stored.
std::string engine_error_message(const EngineError& error);

// True when a message holds one of the known hardware-encoder failure texts.
bool is_hw_failure(std::string_view message);

// The first 2000 characters of a text (cut on a character boundary).
std::string clip_error_text(std::string_view text);

}  // namespace korvel
