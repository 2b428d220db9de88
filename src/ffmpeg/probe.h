#pragma once
// Reading a media file's layout with ffprobe, and ffmpeg's version line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "ffmpeg/engine_error.h"
#include "platform/process.h"
#include "platform/result.h"

namespace korvel {

// What the probe found; every field keeps its zero value when unknown. A
// duration of 0 or less means "unknown".
struct ProbeInfo {
    std::int64_t duration_us = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 0;
    std::uint32_t audio_channels = 0;
    std::uint32_t audio_sample_rate = 0;
    bool has_video = false;
    bool has_audio = false;
    std::string format_name;

    bool operator==(const ProbeInfo&) const = default;
};

// Runs ffprobe on `input` and condenses its JSON report. Fails with
// ProgramNotFound ("ffprobe") or ProbeFailed.
Result<ProbeInfo, EngineError> probe_media(const std::filesystem::path& input);

// A probe under way: ffprobe started by start_probe, so that the caller can
// start other programs beside it, and its report read by `result`. Dropped
// before then, it ends ffprobe.
class PendingProbe {
public:
    // What probe_media gives, once ffprobe has ended. Called once.
    Result<ProbeInfo, EngineError> result();

private:
    friend PendingProbe start_probe(const std::filesystem::path& input);
    explicit PendingProbe(Result<PendingCapture, StartError> run) : run_(std::move(run)) {}

    Result<PendingCapture, StartError> run_;
};

// Starts ffprobe on `input` (a start failure is given by `result`).
PendingProbe start_probe(const std::filesystem::path& input);

// Condenses ffprobe's JSON report (its whole standard output).
Result<ProbeInfo, EngineError> parse_probe_report(std::string_view report);

// The first line of "ffmpeg -hide_banner -version" (possibly empty). Fails
// with ProgramNotFound ("ffmpeg") or FfmpegFailed without exit code.
Result<std::string, EngineError> ffmpeg_version();

}  // namespace korvel
