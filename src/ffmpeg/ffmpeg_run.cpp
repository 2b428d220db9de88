/*
 * Runs one ffmpeg transcode as a child process and supervises it. The calling thread reads
 * progress key=value lines from the child's standard output into a ProgressSample. A collector
 * thread gathers standard error into a shared, mutex-guarded buffer with a size cap. Each block
 * closed by a "progress=" line goes to the caller's report. When the stream ends, the rest of
 * standard output is drained, the child is waited for and the collector is joined; the exit status
 * then becomes a RunResult or an EngineError classified from the error text.
 */
#include "ffmpeg/ffmpeg_run.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/ffmpeg_args.h"
#include "ffmpeg/ffmpeg_text.h"
#include "platform/console.h"
#include "platform/integer_text.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace korvel {

namespace {

// Removes one copy of the suffix when present and reports whether it did, so callers can loop to
// remove repeats.
bool strip_suffix(std::string_view& text, std::string_view suffix) {
    if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) return false;
    text.remove_suffix(suffix.size());
    return true;
}

// A block is closed by its "progress=" line, continue or end; white space before the key is
// allowed.
bool closes_block(std::string_view line) { return trim_space_start(line).starts_with("progress="); }

// Reads what is left of a pipe and throws it away, so that a child still
// writing to it can go on to its end.
void drain(PipeReader& pipe) {
    char buffer[8192];
    for (;;) {
        auto got = pipe.read_some(buffer, sizeof buffer);
        // A read error or a read of 0 bytes (end of stream) ends the drain.
        if (!got || *got == 0) break;
    }
    pipe.close();
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
    const auto now = std::chrono::steady_clock::now();
    // Keeps the difference from going negative before the unsigned cast.
    if (now < start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing or unreadable output file gives a size of 0 rather than an error. This is only
    // called after the run has succeeded.
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

void parse_progress_line(std::string_view line, ProgressSample& sample) {
    const std::string_view text = trim_space(line);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = text.substr(0, eq);
    std::string_view value = text.substr(eq + 1);

    if (key == "out_time_us") {
        // A value such as N/A, or any other non-integer, sets the field to 0 rather than keeping
        // the earlier value.
        sample.out_time_us = parse_integer<std::int64_t>(value).value_or(0);
    } else if (key == "frame") {
        sample.frame = parse_integer<std::uint64_t>(value).value_or(0);
    } else if (key == "fps") {
        sample.fps = read_decimal(value).value_or(0);
    } else if (key == "bitrate") {
        // Example: "1234.5kbits/s" loses its unit and reads as 1234.5. The trim removes a blank
        // left between the number and the unit.
        while (strip_suffix(value, "kbits/s")) {
        }
        sample.bitrate_kbps = read_decimal(trim_space(value)).value_or(0);
    } else if (key == "speed") {
        // Example: "1.5x" reads as 1.5.
        while (strip_suffix(value, "x")) {
        }
        sample.speed = read_decimal(value).value_or(0);
    } else if (key == "total_size") {
        sample.total_size = parse_integer<std::uint64_t>(value).value_or(0);
    } else if (key == "progress") {
        if (value == "end") sample.ended = true;
    }
}

double progress_percent(std::int64_t out_time_us, std::int64_t total_us) {
    // A total of zero or less means the duration is unknown. Example: 30 s written of 120 s gives
    // 25.0. An out_time past the total is clamped to 100, and a negative one to 0.
    if (total_us < 1) return 0;
    const double share = static_cast<double>(out_time_us) / static_cast<double>(total_us);
    return std::clamp(share, 0.0, 1.0) * 100.0;
}

void append_error_text(std::string& text, std::string_view line) {
    if (is_valid_utf8(line))
        text.append(line);
    else
        text.append(utf8_lossy(line));
    if (text.size() <= kErrorTextLimit) return;
    // Example: at 262145 bytes the cut starts at 196609, which keeps the last 65536 bytes. The cut
    // then moves forward past continuation bytes (10xxxxxx), so the tail may be a few bytes
    // shorter.
    std::size_t cut = text.size() - kErrorTextKeep;
    // Never start the kept tail inside a character.
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    text.erase(0, cut);
}

void collect_stderr(PipeReader pipe, std::shared_ptr<ErrorTextBuffer> buffer) {
    // KeepEnd keeps the end of an over-long line, the same way the error text keeps its tail.
    LineReader reader(pipe, kErrorTextLimit, LineCut::KeepEnd);
    std::string line;
    for (;;) {
        auto got = reader.read_line(line);
        // Stops on a read error or when no line was read, which means the end of the stream.
        if (!got || !*got) break;
        // Held only while appending, because the run reads the same buffer under the same mutex.
        std::lock_guard lock(buffer->mutex);
        append_error_text(buffer->text, line);
    }
    pipe.close();
}

Result<RunResult, EngineError> supervise_ffmpeg(const std::filesystem::path& input,
                                                const std::filesystem::path& output, const Preset& preset,
                                                const std::optional<EncoderChoice>& choice,
                                                const std::atomic<bool>& stop, const BlockReport& report,
                                                const InheritedLocks& locks) {
    const std::vector<std::string> args = build_ffmpeg_args(input, output, preset, choice);
    // The child holds the inherited locks for its lifetime. A start failure is split into "program
    // not found" and any other start error.
    auto started = ChildProcess::start("ffmpeg", args, locks);
    if (!started) {
        if (started.error().not_found) return fail_with(EngineError::program_not_found("ffmpeg"));
        return fail_with(EngineError::ffmpeg_failed(started.error().text, std::nullopt));
    }
    ChildProcess& child = *started;

    auto buffer = std::make_shared<ErrorTextBuffer>();
    std::thread collector;
    try {
        // The standard-error pipe moves to the thread. The buffer is shared by pointer so it can
        // outlive this function if the collector is detached.
        collector = std::thread(collect_stderr, child.take_stderr(), buffer);
    } catch (const std::system_error& e) {
        // No collector: the child cannot be supervised, so it is ended.
        (void)child.terminate();
        (void)child.wait();
        return fail_with(EngineError::ffmpeg_failed(e.what(), std::nullopt));
    }
    // Should anything below throw, the child is ended and the collector
    // joined before the exception leaves the run.
    struct Guard {
        ChildProcess& child;
        std::thread& collector;
        ~Guard() {
            // Every return below either joins or detaches the collector first, which leaves it not
            // joinable, so only an exception reaches the terminate, wait and join.
            if (!collector.joinable()) return;
            (void)child.terminate();
            (void)child.wait();
            collector.join();
        }
    } guard{child, collector};

    const auto start = std::chrono::steady_clock::now();

    PipeReader& out = child.stdout_pipe();
    // KeepStart keeps the key of an over-long progress line, so the parser still finds the field.
    LineReader reader(out, kProgressLineLimit, LineCut::KeepStart);
    std::string line;
    ProgressSample sample;
    double block_fps = 0;
    double block_speed = 0;
    for (;;) {
        // The flag is checked only between lines, so a cancel is seen once the current read
        // returns.
        if (stop.load()) {
            (void)child.terminate();
            (void)child.wait();
            out.close();
            collector.join();
            return fail_with(EngineError::cancelled());
        }
        auto got = reader.read_line(line);
        // A read error, the end of the stream, or a line that is not valid UTF-8 ends the reading;
        // the rest is drained below.
        if (!got || !*got || !is_valid_utf8(line)) break;
        parse_progress_line(line, sample);
        if (closes_block(line)) {
            // fps and speed are copied only when a block closes, so the result reports the last
            // complete block.
            block_fps = sample.fps;
            block_speed = sample.speed;
            report(sample);
            if (sample.ended) break;
        }
    }
    // Whatever comes after the loop is still read, or a child that writes
    // more than a pipe holds would never end.
    drain(out);

    // The wait comes only after standard output has been drained.
    auto status = child.wait();
    if (!status) {
        // The collector ends by itself once the child's pipe closes; the
        // buffer it writes is shared, so it outlives this run.
        collector.detach();
        return fail_with(EngineError::ffmpeg_failed(status.error(), std::nullopt));
    }
    collector.join();
    std::string error_text;
    {
        std::lock_guard lock(buffer->mutex);
        // The text is copied so the lock is not held while the error is classified.
        error_text = buffer->text;
    }
    const std::uint64_t elapsed = ms_since(start);

    // Exit status 0 counts as success. fell_back stays false for the caller to set.
    if (*status == 0) {
        RunResult result;
        result.output = path_text(output);
        result.fell_back = false;
        result.elapsed_ms = elapsed;
        result.size_bytes = file_size_or_zero(output);
        result.fps = block_fps;
        result.speed = block_speed;
        return result;
    }
    // A nonzero status with the stop flag set, for example a flag set after the last line was
    // read, counts as Cancelled rather than as a failure.
    if (stop.load()) return fail_with(EngineError::cancelled());
    // A child ended by a signal has no exit code; the classification then
    // reports "exit=None".
    return fail_with(classify_ffmpeg_error(error_text, *status));
}

Result<RunResult, EngineError> run_ffmpeg_brief(const std::filesystem::path& input,
                                                const std::filesystem::path& output, const Preset& preset,
                                                const std::optional<EncoderChoice>& choice,
                                                const std::atomic<bool>& stop, std::int64_t total_us,
                                                const InheritedLocks& locks) {
    return supervise_ffmpeg(input, output, preset, choice, stop, [total_us](const ProgressSample& s) {
        // The carriage return rewrites the same console line. With a total_us of 0 the percent
        // stays at 0.00.
        print_text(fmt::format("\r[pct] {:6.2f}% | speed={:>5.2f}x   ", progress_percent(s.out_time_us, total_us),
                               s.speed));
    }, locks);
}

}  // namespace korvel
