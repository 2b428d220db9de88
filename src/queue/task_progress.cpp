/*
 * Wraps supervise_ffmpeg with a callback that turns each progress sample into a percentage, stores
 * it on the task's row and redraws the live console line.
 */
#include "queue/task_progress.h"

#include <fmt/format.h>

#include "platform/console.h"
#include "store/task.h"

namespace korvel {

Result<RunResult, EngineError> run_ffmpeg(const std::filesystem::path& input, const std::filesystem::path& output,
                                          const Preset& preset, const std::optional<EncoderChoice>& choice,
                                          const std::atomic<bool>& stop, const ProgressSink& sink,
                                          const InheritedLocks& locks) {
    // The callback holds sink by reference, so sink must outlive the run; the store write's result
    // is dropped, so a failed write never stops the transcode.
    return supervise_ffmpeg(input, output, preset, choice, stop, [&sink](const ProgressSample& s) {
        // The leading "\r" sends the cursor back so each sample overwrites the last, and the
        // trailing spaces blank what a longer earlier line left.
        const double pct = progress_percent(s.out_time_us, sink.total_us);
        (void)update_progress(sink.store, sink.task_id, pct);
        // fps and speed may be inf or nan: ">" keeps those right-aligned too.
        print_text(fmt::format("\r  #{} {:6.2f}% | t={:7.2f}s | fps={:>6.1f} | speed={:>5.2f}x   ", sink.task_id, pct,
                               static_cast<double>(s.out_time_us) / 1000000.0, s.fps, s.speed));
    }, locks);
}

}  // namespace korvel
