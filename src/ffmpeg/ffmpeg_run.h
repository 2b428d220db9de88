#pragma once
// One supervised transcode: ffmpeg as a child process, its progress stream
// read on the calling thread, its standard error gathered on a collector
// thread, cancellation through a shared stop flag. Each closed progress block
// goes to the caller's report; what is printed or stored of it is the
// caller's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ffmpeg/encoders.h"
#include "ffmpeg/engine_error.h"
#include "platform/process.h"
#include "platform/result.h"
#include "presets/preset.h"

namespace korvel {

// The latest values of ffmpeg's "-progress" stream. Each line changes at
// most one field; the others keep their values.
struct ProgressSample {
    std::int64_t out_time_us = 0;
    std::uint64_t frame = 0;
    double fps = 0;
    double bitrate_kbps = 0;
    double speed = 0;
    std::uint64_t total_size = 0;
    bool ended = false;  // "progress=end" was read

    bool operator==(const ProgressSample&) const = default;
};

// The outcome of a successful run.
struct RunResult {
    std::string output;            // the output path given, as text
    bool fell_back = false;        // false as the run gives it; the caller sets it
    std::uint64_t elapsed_ms = 0;  // monotonic, from the start of the child to the end of its collector
    std::uint64_t size_bytes = 0;  // size of the output file, 0 when unreadable
    double fps = 0;                // of the last closed block, 0 without one
    double speed = 0;              // of the last closed block, 0 without one

    // The output's size in MiB, as the result lines show it.
    double size_mib() const { return static_cast<double>(size_bytes) / 1048576.0; }
};

// Reads one line of the progress stream into `sample`. An unreadable value
// sets its field to 0; unknown keys and lines without "=" change nothing.
void parse_progress_line(std::string_view line, ProgressSample& sample);

// The share of the source written, in percent (0 to 100); 0 when the
// duration is unknown (below 1).
double progress_percent(std::int64_t out_time_us, std::int64_t total_us);

// The standard-error text of one run, shared by the run and its collector.
struct ErrorTextBuffer {
    std::mutex mutex;
    std::string text;  // always valid UTF-8
};

// Past this many bytes the error text keeps only its last `kErrorTextKeep`.
inline constexpr std::size_t kErrorTextLimit = 262144;
inline constexpr std::size_t kErrorTextKeep = 65536;

// A progress line longer than this keeps only its start (its key comes
// first); a line of standard error longer than kErrorTextLimit keeps only its
// end, as the error text would.
inline constexpr std::size_t kProgressLineLimit = 65536;

// Appends one line of standard error (bytes that are not UTF-8 become U+FFFD)
// and, when the text then exceeds the limit, keeps its tail of at most
// kErrorTextKeep bytes, starting on a character boundary.
void append_error_text(std::string& text, std::string_view line);

// The body of the collector thread: reads the pipe line by line to its end
// (or to a read error) into the buffer, then releases the pipe.
void collect_stderr(PipeReader pipe, std::shared_ptr<ErrorTextBuffer> buffer);

// Called at every closed block (a line beginning with "progress="), after
// the line was read into the sample.
using BlockReport = std::function<void(const ProgressSample&)>;

// The run itself, with the caller's report at each closed block. Blocks
// until the child has ended; no wait has a time limit. The stop flag is read
// before every line: once set, the child is terminated and the run gives
// Cancelled. The ffmpeg child holds `locks` as long as it lives.
Result<RunResult, EngineError> supervise_ffmpeg(const std::filesystem::path& input,
                                                const std::filesystem::path& output, const Preset& preset,
                                                const std::optional<EncoderChoice>& choice,
                                                const std::atomic<bool>& stop, const BlockReport& report,
                                                const InheritedLocks& locks = {});

// The encode command's software rerun: no store; each closed block prints
// "\r[pct] {pct}% | speed=...x   ".
Result<RunResult, EngineError> run_ffmpeg_brief(const std::filesystem::path& input,
                                                const std::filesystem::path& output, const Preset& preset,
                                                const std::optional<EncoderChoice>& choice,
                                                const std::atomic<bool>& stop, std::int64_t total_us,
                                                const InheritedLocks& locks = {});

}  // namespace korvel
