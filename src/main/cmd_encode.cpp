// encode <input> --preset <id> [--output <path>]: one file transcoded right
// away, outside the queue, with a live progress line and one software rerun
// after a recognised hardware-encoder failure.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ffmpeg/encoders.h"
#include "ffmpeg/engine_error.h"
#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/probe.h"
#include "main/commands.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/same_file.h"
#include "presets/preset_folder.h"
#include "presets/preset_rules.h"
#include "queue/output_path.h"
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

}  // namespace

int cmd_encode(const CommandArgs& args) {
    const EncodeArgs parsed = read_encode_args(args);
    if (!parsed.input || !parsed.preset_id) {
        print_line("[错误] encode 需要 <input> 和 --preset <id>");
        return 1;
    }
    const fs::path input = *parsed.input;

    std::error_code ec;
    const bool readable = fs::status(input, ec).type() != fs::file_type::none && !ec;
    if (!readable) {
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

    std::int64_t duration_us = 0;
    auto probe = probe_media(input);
    if (probe) {
        duration_us = probe->duration_us;
    } else {
        print_line("[警告] ffprobe 探测失败: " + engine_error_message(probe.error()));
    }

    const fs::path output = parsed.output ? fs::path(*parsed.output) : default_output_path(input, preset);

    // ffmpeg's "-y" would truncate the source while reading it.
    if (same_existing_file(input, output)) {
        print_line("[错误] 输出文件与输入文件是同一个文件: " + path_text(output));
        return 1;
    }
    const fs::path database = database_file();
    if (is_database_file(database, output)) {
        print_line("[错误] 输出文件是任务数据库: " + path_text(output));
        return 1;
    }
    // One run at a time writes a file, queue runs included. Where no lock can
    // be kept at all, the encode goes on without one.
    std::optional<FileLock> output_lock;
    if (auto lock = lock_output(database, output)) {
        if (!lock->has_value()) {
            print_line("[错误] 输出文件正被另一个转码写入: " + path_text(output));
            return 1;
        }
        output_lock = std::move(**lock);
    }
    InheritedLocks held;
    if (output_lock) held.push_back(&*output_lock);

    if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec);

    print_line("=== Korvel转码开始 ===");
    print_line("输入:   " + path_text(input));
    print_line("输出:   " + path_text(output));
    print_line(fmt::format("预设:   {} ({})", preset.name, preset.description));

    const EncoderCaps caps = detect_encoders();
    print_line("硬件:   " + caps_summary(caps));

    const CodecFamily family =
        preset.video && preset.video->codec ? codec_family(*preset.video->codec) : CodecFamily::Other;
    const std::optional<std::string> bitrate = preset.video ? preset.video->bitrate : std::nullopt;
    const std::optional<EncoderChoice> choice =
        choose_encoder(caps, family, preset.hw_accel.value_or("off"), bitrate);
    if (choice) print_line(fmt::format("Encoder: {} (hw={})", choice->encoder, choice->hardware ? "true" : "false"));

    // Nothing in the console program sets it: the runs go on to ffmpeg's end.
    const std::atomic<bool> stop{false};
    auto first = supervise_ffmpeg(input, output, preset, choice, stop, [duration_us](const ProgressSample& s) {
        // ">" keeps an inf or nan fps or speed right-aligned too.
        print_text(fmt::format("\r[pct] {} | t={:7.2f}s | frame={:>6} | fps={:>6.1f} | speed={:>5.2f}x   ",
                               percent_text(s.out_time_us, duration_us),
                               static_cast<double>(s.out_time_us) / 1000000.0, s.frame, s.fps, s.speed));
    }, held);
    print_text("\n");

    if (first) {
        print_line(fmt::format("=== 完成 ===  {:.2f} MB, {:.1f} fps",
                               static_cast<double>(first->size_bytes) / 1048576.0, first->fps));
        return 0;
    }
    const std::string message = engine_error_message(first.error());
    if (!(choice && choice->hardware && is_hw_failure(message) && choice->fallback)) {
        print_line("=== 失败 === " + message);
        return 1;
    }

    print_line("[降级] 硬件失败，回落 " + *choice->fallback + " 重跑");
    const EncoderChoice software{*choice->fallback, {}, std::nullopt, false};
    auto rerun = run_ffmpeg_brief(input, output, preset, software, stop, duration_us, held);
    print_text("\n");
    if (rerun) {
        print_line("=== 完成（软件降级）===");
        return 0;
    }
    print_line("=== 失败 === " + engine_error_message(rerun.error()));
    return 1;
}

}  // namespace korvel
