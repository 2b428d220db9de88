#include "queue/queue_runner.h"

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/probe.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "presets/preset_folder.h"
#include "presets/preset_rules.h"
#include "queue/task_progress.h"
#include "queue/transcode.h"
#include "store/database_file.h"
#include "store/task.h"
#include "store/task_lock.h"

namespace fs = std::filesystem;

namespace korvel {

std::atomic<bool> hevc_notice_shown{false};

namespace {

// What a run holds from before its claim until its outcome is recorded.
struct RunLocks {
    TaskLock task;
    OutputLock output;

    InheritedLocks for_ffmpeg() const {
        InheritedLocks held = output.files();
        held.insert(held.begin(), &task.file_lock());
        return held;
    }
};

// What lock_run found: the locks, or nothing when another run holds the task
// or, `output_busy`, its output.
struct LockedRun {
    std::optional<RunLocks> held;
    bool output_busy = false;
};

// Locks the task and its output. A lock that cannot be taken at all is an
// error, and no task runs without it.
Result<LockedRun> lock_run(const TaskStore& store, const Task& task) {
    auto task_lock = lock_task(store, task.id);
    if (!task_lock) return fail(std::move(task_lock).error());
    if (!task_lock->has_value()) return LockedRun{};
    auto output_lock = lock_output(database_file(store), fs::path(task.output), UnlockableOutput::Fail);
    if (!output_lock) return fail(std::move(output_lock).error());
    if (!output_lock->has_value()) return LockedRun{std::nullopt, true};
    return LockedRun{RunLocks{std::move(**task_lock), std::move(**output_lock)}};
}

std::string task_rule() {
    std::string rule;
    for (int i = 0; i < 38; ++i) rule += "━";
    return rule;
}

// A failure found before the run: printed, and stored whole.
void fail_before_run(const TaskStore& store, std::int64_t id, const std::string& printed,
                     const std::string& message) {
    print_line(printed);
    (void)mark_failed_or_retry(store, id, message);
}

std::string refusal_message(OutputRefusal why, const std::string& output) {
    switch (why) {
        case OutputRefusal::SameAsSource: return fmt::format("输出文件与源文件是同一个文件，拒绝覆盖: {}", output);
        case OutputRefusal::TaskDatabase: break;
    }
    return fmt::format("输出文件是任务数据库，拒绝覆盖: {}", output);
}

// The runner's part of a task's transcode: the task's lines, its row, and its
// runs with progress to the task.
class TaskTranscode final : public TranscodeHooks {
public:
    TaskTranscode(const QueueRunner& runner, const Task& task, const Preset& preset, OutputLock& output_lock)
        : runner_(runner), store_(runner.store), task_(task), preset_(preset), output_lock_(output_lock) {}

    void refused(OutputRefusal why) override {
        const std::string message = refusal_message(why, task_.output);
        fail_before_run(store_, task_.id, "[错误] " + message, message);
    }

    // The pass took the output's lock before its claim.
    bool take_output_lock(InheritedLocks&) override { return true; }

    // No task runs without its lock: one whose missing parts cannot be had
    // at all fails as a refused output does. One that another run holds under
    // another name of the folder goes back to Ready for a later pass, as an
    // output found held before the claim does.
    bool take_missing_output_locks() override {
        auto held = output_lock_.take_missing(database_file(store_), fs::path(task_.output), UnlockableOutput::Fail);
        if (!held) {
            fail_before_run(store_, task_.id, "[错误] " + held.error(), held.error());
            return false;
        }
        if (!*held) {
            (void)unclaim_task(store_, task_.id);
            left_for_later_ = true;
        }
        return *held;
    }

    const EncoderCaps& before_choice(CodecFamily family) override {
        auto probe = probe_media(fs::path(task_.source));
        if (probe) {
            total_us_ = probe->duration_us;
        } else {
            print_line(fmt::format("[警告] ffprobe 失败（进度将无百分比）: {}", engine_error_message(probe.error())));
        }
        if (family == CodecFamily::Hevc && !hevc_notice_shown.exchange(true)) {
            print_line("");
            print_line("⚠ HEVC 专利提示：HEVC 编码涉及专利池（HEVC Advance / Velos 等），");
            print_line("  商用分发请自行确认权利。本提示每个进程仅显示一次。");
            print_line("");
        }
        return runner_.encoder_caps;
    }

    void chosen(const std::optional<EncoderChoice>& choice) override {
        if (choice && choice->hardware) print_line(fmt::format("  硬件编码: {} (nvenc/qsv/amf 自动选择)", choice->encoder));
        (void)mark_in_progress(store_, task_.id);
    }

    Result<RunResult, EngineError> run(const std::optional<EncoderChoice>& choice,
                                       const InheritedLocks& locks) override {
        return run_for_task(store_, *runner_.stop_flag, task_, preset_, total_us_, choice, locks);
    }

    void completed(const RunResult& result) override {
        (void)mark_complete(store_, task_.id);
        print_line(fmt::format("[完成 #{}] {:.2f} MB, 平均 {:.1f} fps", task_.id, result.size_mib(), result.fps));
    }

    void failed(const std::string& message) override {
        auto recorded = mark_failed_or_retry(store_, task_.id, clip_error_text(message));
        if (recorded && !*recorded) {
            print_line(fmt::format("[自动重试 #{}] 已回 Ready（retry_count 已记）", task_.id));
        } else {
            print_line(fmt::format("[失败 #{}] {}", task_.id, message));
        }
    }

    void falling_back(const EncoderChoice& failed_choice) override {
        print_line(fmt::format("[降级] 硬件编码器 {} 失败（特征错命中），自动回落 {} 重跑", failed_choice.encoder,
                               *failed_choice.fallback));
        (void)update_progress(store_, task_.id, 0);
    }

    bool rerun(EncoderChoice software, const InheritedLocks& locks) override {
        return rerun_with_software(store_, *runner_.stop_flag, task_, preset_, total_us_, std::move(software), locks);
    }

    // Whether the output proved to be another run's, and the task was put
    // back to Ready.
    bool left_for_later() const { return left_for_later_; }

private:
    const QueueRunner& runner_;
    const TaskStore& store_;
    const Task& task_;
    const Preset& preset_;
    OutputLock& output_lock_;    // the pass's, in its files handed to ffmpeg
    std::int64_t total_us_ = 0;  // the probe's duration; 0 when it failed
    bool left_for_later_ = false;
};

// How a claimed task ended in this pass.
enum class TaskEnd {
    Succeeded,
    Failed,
    LeftForLater,  // another run holds its output: it is Ready again
};

// Carries one claimed task through its steps.
TaskEnd run_task(QueueRunner& runner, const Task& task, RunLocks& locks) {
    const TaskStore& store = runner.store;
    print_line("");
    print_line(task_rule());
    print_line(fmt::format("[任务 #{}] {}", task.id, task.source));
    print_line(fmt::format("  预设: {} → 输出: {}", task.preset_id, task.output));

    auto presets = load_presets_dir(runner.presets_folder);
    if (!presets) {
        fail_before_run(store, task.id, fmt::format("[错误] 加载预设失败: {}", presets.error()),
                        fmt::format("预设加载失败: {}", presets.error()));
        return TaskEnd::Failed;
    }
    const auto found = presets->find(task.preset_id);
    if (found == presets->end()) {
        const std::string message = fmt::format("预设不存在: {}", task.preset_id);
        fail_before_run(store, task.id, "[错误] " + message, message);
        return TaskEnd::Failed;
    }
    const Preset& preset = found->second;

    if (!metadata_readable(fs::path(task.source))) {
        const std::string message = fmt::format("源文件不存在: {}", task.source);
        fail_before_run(store, task.id, "[错误] " + message, message);
        return TaskEnd::Failed;
    }

    const Transcode job{.input = fs::path(task.source),
                        .output = fs::path(task.output),
                        .preset = preset,
                        .database = database_file(store),
                        .locks = locks.for_ffmpeg()};
    TaskTranscode hooks(runner, task, preset, locks.output);
    const bool failed = transcode_file(job, hooks);
    if (hooks.left_for_later()) return TaskEnd::LeftForLater;
    return failed ? TaskEnd::Failed : TaskEnd::Succeeded;
}

}  // namespace

Result<RunResult, EngineError> run_for_task(const TaskStore& store, const std::atomic<bool>& stop, const Task& task,
                                            const Preset& preset, std::int64_t total_us,
                                            const std::optional<EncoderChoice>& choice, const InheritedLocks& locks) {
    const ProgressSink sink{store, total_us, task.id};
    return run_ffmpeg(fs::path(task.source), fs::path(task.output), preset, choice, stop, sink, locks);
}

bool rerun_with_software(const TaskStore& store, const std::atomic<bool>& stop, const Task& task,
                         const Preset& preset, std::int64_t total_us, EncoderChoice choice,
                         const InheritedLocks& locks) {
    const std::optional<EncoderChoice> software(std::move(choice));
    auto result = run_for_task(store, stop, task, preset, total_us, software, locks);
    if (result) {
        (void)mark_complete(store, task.id);
        print_line(fmt::format("[完成 #{} 软件编码] {:.2f} MB", task.id, result->size_mib()));
        return false;
    }
    const std::string message = engine_error_message(result.error());
    (void)mark_failed_or_retry(store, task.id, clip_error_text(message));
    print_line(fmt::format("[失败 #{} 软件编码] {}", task.id, message));
    return true;
}

int run_queue_pass(QueueRunner& runner) {
    int status = 0;
    // Tasks that another run holds (the task, or its output) wait for a later
    // pass; so does one that another runner claimed first.
    std::set<std::int64_t> passed_over;
    // Those of them whose output another run writes.
    std::set<std::int64_t> waiting;
    const auto leave_for_later = [&](const Task& task) {
        waiting.insert(task.id);
        if (runner.told_waiting.insert(task.id).second)
            print_line(fmt::format("[等待 #{}] 输出文件正被另一个转码写入: {}", task.id, task.output));
    };
    bool recovered = false;
    for (;;) {
        auto next = next_ready_task(runner.store, passed_over);
        if (!next) {
            print_line(fmt::format("[错误] 取队列失败: {}", next.error()));
            return 1;
        }
        if (!next->has_value()) {
            // Nothing is Ready: what runs no more comes back now, as at an
            // opening of the store (a task whose ffmpeg outlived a killed
            // runner, once it has ended), and is taken in this pass. Once a
            // pass; after a failure the next pass tries again.
            if (!recovered) {
                recovered = true;
                auto back = recover_tasks(runner.store);
                if (!back) {
                    print_line(fmt::format("[错误] {}", back.error()));
                    return 1;
                }
                if (*back > 0) continue;
            }
            // Every Ready task was looked at: a task no longer waiting is
            // named again should it wait once more.
            runner.told_waiting = std::move(waiting);
            return status;
        }
        const Task& task = **next;

        auto locks = lock_run(runner.store, task);
        if (!locks) {
            print_line(fmt::format("[错误] {}", locks.error()));
            return 1;
        }
        bool taken = locks->held.has_value();
        if (taken) {
            auto claimed = claim_task(runner.store, task.id);
            if (!claimed) {
                print_line(fmt::format("[错误] {}", claimed.error()));
                return 1;
            }
            taken = *claimed;
        }
        const TaskEnd end = taken ? run_task(runner, task, *locks->held) : TaskEnd::LeftForLater;
        if (end == TaskEnd::Failed) status = 1;
        if (end == TaskEnd::LeftForLater) {
            passed_over.insert(task.id);
            // A claimed task comes back only when its output proved to be
            // another run's once the folder was made.
            if (locks->output_busy || taken) leave_for_later(task);
        }
        locks->held.reset();  // after the outcome is recorded
        if (runner.stop_flag->load()) return status;
    }
}

int run_queue_loop(QueueRunner& runner) {
    for (;;) {
        (void)run_queue_pass(runner);
        if (runner.stop_flag->load()) return 0;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace korvel
