#pragma once
// The queue runner: drains the Ready tasks one at a time in queue order,
// runs each through ffmpeg with live progress, falls back from a failed
// hardware encoder to its software encoder once, and records every outcome.
// Each task is reported as a block of lines on standard output.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "ffmpeg/encoders.h"
#include "ffmpeg/engine_error.h"
#include "ffmpeg/ffmpeg_run.h"
#include "platform/process.h"
#include "platform/result.h"
#include "presets/preset.h"
#include "store/task.h"
#include "store/task_store.h"

namespace korvel {

// A stop request shared between a runner and whoever may stop it. While it
// is set, the run in progress is cancelled at its next progress line, the
// pass ends after the task in hand and the loop after the pass. The runner
// never sets or clears it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// One runner, used by one thread only. The caller keeps the store and the
// capabilities alive for as long as the runner exists.
struct QueueRunner {
    std::filesystem::path presets_folder;  // reloaded for every task
    const TaskStore& store;
    const EncoderCaps& encoder_caps;
    StopFlag stop_flag;
    // The tasks this runner has said are waiting for an output that another
    // run writes, so that a task that goes on waiting is named once.
    std::set<std::int64_t> told_waiting = {};
};

// Set by the first task of the process whose codec family is HEVC, which
// prints the patent notice; never cleared.
extern std::atomic<bool> hevc_notice_shown;

// Takes Ready tasks until none is left (or the stop flag is seen after a
// task). Gives 0 when every task taken succeeded, the queue being empty
// included; 1 when any failed or the queue could not be read.
//
// A task and its output are locked and the task claimed (task_lock.h) before
// anything else is done with it, and the locks are held until its outcome is
// recorded; a task whose lock or output another run holds is passed over for
// this pass, and the pass goes on with the next Ready task. A task left
// Ready because another run writes its output is named in a line
// "[等待 #{id}] 输出文件正被另一个转码写入: {output}" the first time this runner
// leaves it, and not again while it keeps waiting; it does not count as
// failed. When no task is Ready, the pass first gives back what an opening
// of the store would (recover_tasks, task_store.h): a task whose run ended
// without recording its outcome, once nothing holds its lock, is taken in
// the same pass; a failure of that is printed and counts as a failed read
// of the queue, and the next pass tries again.
int run_queue_pass(QueueRunner& runner);

// Passes one second apart until the stop flag is set after a pass; gives 0.
int run_queue_loop(QueueRunner& runner);

// One ffmpeg run of a task: its source to its output with `choice`, `stop`
// as the cancel flag, progress to the task of `total_us` microseconds (0:
// no percentages). The run's result or error, unchanged. The ffmpeg child
// holds `locks` as well (those of the task's run).
Result<RunResult, EngineError> run_for_task(const TaskStore& store, const std::atomic<bool>& stop, const Task& task,
                                            const Preset& preset, std::int64_t total_us,
                                            const std::optional<EncoderChoice>& choice,
                                            const InheritedLocks& locks = {});

// The software rerun of a task whose hardware encoder failed: runs it with
// `choice` (run_for_task) and records the outcome, with its console line.
// Gives true when the task failed, false when it completed.
bool rerun_with_software(const TaskStore& store, const std::atomic<bool>& stop, const Task& task,
                         const Preset& preset, std::int64_t total_us, EncoderChoice choice,
                         const InheritedLocks& locks = {});

}  // namespace korvel
