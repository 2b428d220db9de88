// encode <input> --preset <id> [--output <path>]: one file transcoded right
// away, outside the queue, with a live progress line and one software rerun
// after a recognised hardware-encoder failure.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ffmpeg/encoders.h"
#include "ffmpeg/engine_error.h"
#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/probe.h"
#include "main/commands.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "presets/preset_folder.h"
#include "queue/output_path.h"
#include "queue/transcode.h"
#include "store/database_file.h"
#include "store/task_lock.h"

namespace korvel {

namespace {

namespace fs = std::filesystem;

struct EncodeArgs {
    std::optional<std::string> input;
    std::optional<std::string> preset_id;
    std::optional<std::string> output;
};

// Lenient: nothing is rejected as unknown. A later option replaces an
// earlier one; the first free-standing word is the input.
EncodeArgs read_encode_args(const CommandArgs& args) {
    EncodeArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--preset" || a == "--output") {
            std::optional<std::string>& slot = a == "--preset" ? out.preset_id : out.output;
            if (i + 1 < args.size()) {
                slot = args[++i];
            } else {
                slot.reset();
            }
        } else if (a.starts_with("--preset=")) {
            out.preset_id = a.substr(9);
        } else if (a.starts_with("--output=")) {
            out.output = a.substr(9);
        } else if (!a.starts_with("-")) {
            if (!out.input) out.input = a;
        }
    }
    return out;
}

std::string percent_text(std::int64_t out_time_us, std::int64_t duration_us) {
    if (duration_us <= 0) return "  ?  ";
    return fmt::format("{:6.2f}%", progress_percent(out_time_us, duration_us));
}

// The encode command's part of the transcode: its banner, the encoders it
// detects, its two progress lines and its result lines. Nothing is stored.
class EncodeTranscode final : public TranscodeHooks {
public:
    EncodeTranscode(const fs::path& input, const fs::path& output, const fs::path& database, const Preset& preset,
                    std::int64_t duration_us, PendingEncoders encoders)
        : input_(input),
          output_(output),
          database_(database),
          preset_(preset),
          duration_us_(duration_us),
          encoders_(std::move(encoders)) {}

    void refused(OutputRefusal why) override {
        switch (why) {
            case OutputRefusal::SameAsSource:
                print_line("[错误] 输出文件与输入文件是同一个文件: " + path_text(output_));
                return;
            case OutputRefusal::TaskDatabase:
                print_line("[错误] 输出文件是任务数据库: " + path_text(output_));
                return;
        }
    }

    bool take_output_lock(InheritedLocks& locks) override {
        auto lock = lock_output(database_, output_, UnlockableOutput::WriteUnlocked);  // no error by this rule
        if (!lock->has_value()) {
            print_line("[错误] 输出文件正被另一个转码写入: " + path_text(output_));
            return false;
        }
        output_lock_ = std::move(**lock);
        const InheritedLocks held = output_lock_.files();
        locks.insert(locks.end(), held.begin(), held.end());
        return true;
    }

    // The rule WriteUnlocked gives no error: what cannot be held is written
    // without. What another run holds is not written.
    bool take_missing_output_locks() override {
        auto held = output_lock_.take_missing(database_, output_, UnlockableOutput::WriteUnlocked);
        if (held.ok() && !*held) {
            print_line("[错误] 输出文件正被另一个转码写入: " + path_text(output_));
            return false;
        }
        return true;
    }

    const EncoderCaps& before_choice(CodecFamily) override {
        print_line("=== Korvel转码开始 ===");
        print_line("输入:   " + path_text(input_));
        print_line("输出:   " + path_text(output_));
        print_line(fmt::format("预设:   {} ({})", preset_.name, preset_.description));

        caps_ = encoders_.caps();
        print_line("硬件:   " + caps_summary(caps_));
        return caps_;
    }

    void chosen(const std::optional<EncoderChoice>& choice) override {
        if (choice) print_line(fmt::format("Encoder: {} (hw={})", choice->encoder, choice->hardware ? "true" : "false"));
    }

    Result<RunResult, EngineError> run(const std::optional<EncoderChoice>& choice,
                                       const InheritedLocks& locks) override {
        auto result = supervise_ffmpeg(input_, output_, preset_, choice, stop_, [this](const ProgressSample& s) {
            // ">" keeps an inf or nan fps or speed right-aligned too.
            print_text(fmt::format("\r[pct] {} | t={:7.2f}s | frame={:>6} | fps={:>6.1f} | speed={:>5.2f}x   ",
                                   percent_text(s.out_time_us, duration_us_),
                                   static_cast<double>(s.out_time_us) / 1000000.0, s.frame, s.fps, s.speed));
        }, locks);
        print_text("\n");
        return result;
    }

    void completed(const RunResult& result) override {
        print_line(fmt::format("=== 完成 ===  {:.2f} MB, {:.1f} fps", result.size_mib(), result.fps));
    }

    void failed(const std::string& message) override { print_line("=== 失败 === " + message); }

    void falling_back(const EncoderChoice& failed_choice) override {
        print_line("[降级] 硬件失败，回落 " + *failed_choice.fallback + " 重跑");
    }

    bool rerun(EncoderChoice software, const InheritedLocks& locks) override {
        auto result = run_ffmpeg_brief(input_, output_, preset_, software, stop_, duration_us_, locks);
        print_text("\n");
        if (result) {
            print_line("=== 完成（软件降级）===");
            return false;
        }
        print_line("=== 失败 === " + engine_error_message(result.error()));
        return true;
    }

private:
    const fs::path& input_;
    const fs::path& output_;
    const fs::path& database_;
    const Preset& preset_;
    const std::int64_t duration_us_;  // the probe's; 0 when it failed
    // The listing, started beside the probe; a refused output never reads
    // it, and it is ended with this object.
    PendingEncoders encoders_;
    EncoderCaps caps_;
    OutputLock output_lock_;  // held until the command ends
    // Nothing in the console program sets it: the runs go on to ffmpeg's end.
    const std::atomic<bool> stop_{false};
};

}  // namespace

int cmd_encode(const CommandArgs& args) {
    const EncodeArgs parsed = read_encode_args(args);
    if (!parsed.input || !parsed.preset_id) {
        print_line("[错误] encode 需要 <input> 和 --preset <id>");
        return 1;
    }
    const fs::path input = *parsed.input;

    if (!metadata_readable(input)) {
        print_line("[错误] 输入文件不存在: " + path_text(input));
        return 2;
    }

    auto catalogue = load_catalogue();
    if (!catalogue) {
        print_line("[错误] " + catalogue.error());
        return 2;
    }
    const auto found = catalogue->find(*parsed.preset_id);
    if (found == catalogue->end()) {
        print_line("[错误] 预设未找到: " + *parsed.preset_id);
        return 2;
    }
    const Preset preset = clone_preset(found->second);

    // The probe and the encoder listing need nothing of each other, so both
    // programs start at once; their results are read in the order of the
    // lines they decide: the probe's warning comes before the banner, the
    // encoders after it.
    PendingProbe probing = start_probe(input);
    PendingEncoders encoders = start_encoder_detection();

    std::int64_t duration_us = 0;
    auto probe = probing.result();
    if (probe) {
        duration_us = probe->duration_us;
    } else {
        print_line("[警告] ffprobe 探测失败: " + engine_error_message(probe.error()));
    }

    const fs::path output = parsed.output ? fs::path(*parsed.output) : default_output_path(input, preset);

    const fs::path database = database_file();
    EncodeTranscode hooks(input, output, database, preset, duration_us, std::move(encoders));
    const Transcode job{.input = input,
                        .output = output,
                        .preset = preset,
                        .database = database,
                        .locks = {}};
    return transcode_file(job, hooks) ? 1 : 0;
}

}  // namespace korvel
