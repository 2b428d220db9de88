#pragma once
// A queue task's ffmpeg run: each closed progress block is written to the
// task's progress_pct and shown on the task's live console line.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "ffmpeg/encoders.h"
#include "ffmpeg/engine_error.h"
#include "ffmpeg/ffmpeg_run.h"
#include "platform/process.h"
#include "platform/result.h"
#include "presets/preset.h"
#include "store/task_store.h"

namespace korvel {

// Where a queue task's run reports each closed progress block: the task's
// progress_pct through the caller's own store, and the live console line.
struct ProgressSink {
    const TaskStore& store;
    std::int64_t total_us = 0;  // source duration; below 1 means unknown
    std::int64_t task_id = 0;
};

// The run of supervise_ffmpeg, with each closed block written to the task
// (a failed write is passed over) and printed as
// "\r  #{id} {pct}% | t=...s | fps=... | speed=...x   ".
Result<RunResult, EngineError> run_ffmpeg(const std::filesystem::path& input, const std::filesystem::path& output,
                                          const Preset& preset, const std::optional<EncoderChoice>& choice,
                                          const std::atomic<bool>& stop, const ProgressSink& sink,
                                          const InheritedLocks& locks = {});

}  // namespace korvel
