/*
 * Runs ffprobe with JSON output on one input and reads the report into a ProbeInfo. It takes the
 * container duration and format name, and for video and audio streams their size, frame rate,
 * channels and sample rate. A probe can be started and collected later through PendingProbe, or
 * run at once with probe_media. Start failures and nonzero exits become ProgramNotFound or
 * ProbeFailed. ffmpeg_version runs ffmpeg itself and keeps the first line of its output.
 */
#include "ffmpeg/probe.h"

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "ffmpeg/ffmpeg_args.h"
#include "ffmpeg/ffmpeg_text.h"
#include "json/json_reader.h"
#include "platform/integer_text.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace korvel {

namespace {

// Seconds as text to whole microseconds, truncated and saturated; 0 when
// the text is no number.
std::int64_t duration_from_text(std::string_view text) {
    const auto seconds = read_decimal(text);
    // Text that is not a number, or NaN, gives 0. Infinities fall through and saturate below.
    if (!seconds || std::isnan(*seconds)) return 0;
    const double us = *seconds * 1000000.0;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // 2^63 is exact in a double; every double below it converts to int64 without overflow.
    if (us >= limit) return std::numeric_limits<std::int64_t>::max();
    if (us <= -limit) return std::numeric_limits<std::int64_t>::min();
    // The cast truncates toward zero: "1.5000009" seconds gives 1500000 us.
    return static_cast<std::int64_t>(us);
}

// Numerator "/" denominator; a denominator of 0 reads as 1.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_frame_rate(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view den_text = text.substr(slash + 1);
    // Anything after a second slash is dropped, so "30000/1001/x" reads as 30000 over 1001.
    den_text = den_text.substr(0, den_text.find('/'));
    const auto num = parse_integer<std::uint32_t>(text.substr(0, slash));
    const auto den = parse_integer<std::uint32_t>(den_text);
    if (!num || !den) return std::nullopt;
    // Example: "25/0" reads as 25/1.
    return std::pair{*num, *den == 0 ? 1u : *den};
}

// A non-negative integer member, taken modulo 2^32; 0 for anything else.
std::uint32_t low_u32_member(const JsonValue& item, std::string_view key) {
    const JsonValue* v = item.get(key);
    const auto n = v ? v->as_u64() : std::nullopt;
    // The cast keeps the low 32 bits, so 4294967297 gives 1.
    return n ? static_cast<std::uint32_t>(*n) : 0u;
}

const std::string* string_at(const JsonValue* v) { return v ? v->as_string() : nullptr; }

}  // namespace

Result<ProbeInfo, EngineError> parse_probe_report(std::string_view report) {
    auto doc = parse_json(report);
    // Only invalid JSON fails the whole report. A missing or mistyped member below leaves its
    // field at its default.
    if (!doc) return fail_with(EngineError::probe_failed(fmt::format("ffprobe JSON 解析失败: {}", doc.error())));
    const JsonValue& root = *doc;

    ProbeInfo info;
    // The duration is taken only when it is a JSON string of seconds.
    if (const std::string* d = string_at(root.pointer("/format/duration"))) info.duration_us = duration_from_text(*d);
    if (const std::string* f = string_at(root.pointer("/format/format_name"))) info.format_name = *f;

    const JsonValue* streams = root.as_object() ? root.get("streams") : nullptr;
    const JsonValue::Array* items = streams ? streams->as_array() : nullptr;
    if (!items) return info;
    // Each later stream of a kind overwrites the earlier one's fields, so the size of the last
    // video stream wins. The frame rate is kept from an earlier stream when the last one has none
    // that parses.
    for (const JsonValue& item : *items) {
        if (!item.as_object()) continue;
        const std::string* type = string_at(item.get("codec_type"));
        if (!type) continue;
        if (*type == "video") {
            info.has_video = true;
            info.width = low_u32_member(item, "width");
            info.height = low_u32_member(item, "height");
            if (const std::string* rate = string_at(item.get("r_frame_rate"))) {
                if (auto fr = parse_frame_rate(*rate)) {
                    info.fps_num = fr->first;
                    info.fps_den = fr->second;
                }
            }
        } else if (*type == "audio") {
            info.has_audio = true;
            info.audio_channels = low_u32_member(item, "channels");
            const std::string* rate = string_at(item.get("sample_rate"));
            const auto hz = rate ? parse_integer<std::uint32_t>(*rate) : std::nullopt;
            // A missing or unreadable sample_rate gives 0.
            info.audio_sample_rate = hz.value_or(0);
        }
    }
    return info;
}

PendingProbe start_probe(const std::filesystem::path& input) {
    // The input goes last and passes through media_path_arg, like ffmpeg's paths.
    return PendingProbe(start_capture("ffprobe", {"-v", "quiet", "-print_format", "json", "-show_streams",
                                                  "-show_format", media_path_arg(input)}));
}

Result<ProbeInfo, EngineError> probe_media(const std::filesystem::path& input) { return start_probe(input).result(); }

Result<ProbeInfo, EngineError> PendingProbe::result() {
    // run_ holds either the started capture or its start error. A start error is rewrapped so both
    // cases go through the same check.
    auto run = run_ ? run_->finish() : Result<CapturedRun, StartError>(fail_with(run_.error()));
    if (!run) {
        if (run.error().not_found) return fail_with(EngineError::program_not_found("ffprobe"));
        return fail_with(EngineError::probe_failed(run.error().text));
    }
    // On a nonzero exit, the message is the standard error made valid UTF-8.
    if (run->status != 0) return fail_with(EngineError::probe_failed(utf8_lossy(run->err)));
    return parse_probe_report(run->out);
}

Result<std::string, EngineError> ffmpeg_version() {
    // The exit status is not checked here; only a start failure is an error.
    auto run = run_to_end("ffmpeg", {"-hide_banner", "-version"});
    if (!run) {
        if (run.error().not_found) return fail_with(EngineError::program_not_found("ffmpeg"));
        return fail_with(EngineError::ffmpeg_failed(run.error().text, std::nullopt));
    }
    const std::string out = utf8_lossy(run->out);
    std::string_view line = out;
    const std::size_t nl = line.find('\n');
    if (nl != std::string_view::npos) {
        line = line.substr(0, nl);
        // Drops the carriage return of a CRLF line end. Output without a newline is returned
        // whole.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return std::string(line);
}

}  // namespace korvel
