/*
 * Adds tasks to the store from the command line: either one task built from an input path and a
 * preset, or the batch accepted from a job file. cmd_enqueue reads the words with
 * read_enqueue_args, opens the store, and hands off to enqueue_job when --job was given. Otherwise
 * it checks the preset against the loaded catalogue and makes the input and output paths absolute.
 * It fills a missing output from the preset and inserts one task under a freshly drawn source
 * group.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "job/job_file.h"
#include "main/commands.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "presets/preset_folder.h"
#include "queue/output_path.h"
#include "queue/source_group.h"
#include "store/task.h"
#include "store/task_store.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

// Each field stays empty until its word is seen; a repeated option keeps only its last value.
struct EnqueueArgs {
    std::optional<std::string> input;
    std::optional<std::string> preset_id;
    std::optional<std::string> output;
    std::optional<std::string> job;
};

// The arguments after "enqueue", or the first one that is rejected.
Result<EnqueueArgs> read_enqueue_args(const CommandArgs& args) {
    EnqueueArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string>* option = nullptr;
        if (arg == "--preset") option = &out.preset_id;
        if (arg == "--output") option = &out.output;
        if (arg == "--job") option = &out.job;
        // For example, {"a.mp4", "--preset", "x", "b.mp4"} fails on "b.mp4" because the input is
        // already set, while a lone trailing "--preset" leaves preset_id empty.
        if (option) {
            // An option left without a value clears it.
            if (i + 1 < args.size()) {
                *option = args[++i];
            } else {
                option->reset();
            }
        } else if (arg.starts_with("-") || out.input) {
            // An unknown dash word or a second positional word becomes the error text, and nothing
            // is opened or written.
            return fail(arg);
        } else {
            out.input = arg;
        }
    }
    return out;
}

// A task is run later by whichever process takes it, in whatever folder that
// process runs: store paths made absolute against this command's folder.
// The stored text is always UTF-8 (anything else becomes U+FFFD): a row that
// cannot be read back would hide from the list and stop every runner.
std::string absolute_path_text(const std::string& typed) {
    // When the path cannot be made absolute, the typed text is kept as written, so it stays
    // relative.
    const auto path = make_absolute(fs::path(typed));
    return path ? path_text(*path) : utf8_lossy(typed);
}

// The catalogue is loaded so the job file's entries can be checked against it; any failure to load
// or accept gives exit status 1.
int enqueue_job(const TaskStore& store, const std::string& job) {
    auto presets = load_catalogue();
    if (!presets) {
        print_line(fmt::format("[错误] {}", presets.error()));
        return 1;
    }
    auto accepted = accept_job_file(store, job, *presets);
    if (!accepted) {
        print_line(fmt::format("[握手失败] {}", accepted.error()));
        return 1;
    }
    // Unwritten receipts still count as success (status 0); only the message names how many are
    // missing.
    if (accepted->receipts_missing == 0) {
        print_line(fmt::format("握手完成：{} 个任务入队，回执已写。", accepted->enqueued));
    } else {
        print_line(fmt::format("握手完成：{} 个任务入队，{} 份回执未写。", accepted->enqueued,
                               accepted->receipts_missing));
    }
    return 0;
}

}  // namespace

int cmd_enqueue(const CommandArgs& args) {
    auto read = read_enqueue_args(args);
    if (!read) {
        print_line(fmt::format("[错误] 未知参数: {}", read.error()));
        return 1;
    }
    const EnqueueArgs& opts = *read;

    auto store = open_store();
    if (!store) {
        print_line(fmt::format("[错误] {}", store.error()));
        return 1;
    }
    // A job file wins: any input, --preset or --output words given alongside it are ignored.
    if (opts.job) return enqueue_job(*store, *opts.job);

    if (!opts.input || !opts.preset_id) {
        print_line("[错误] enqueue 需要 <input> 和 --preset <id>，或 --job <file.json>");
        return 1;
    }
    auto presets = load_catalogue();
    if (!presets) {
        print_line(fmt::format("[错误] {}", presets.error()));
        return 1;
    }
    const auto preset = presets->find(*opts.preset_id);
    // An unknown preset exits with 2, apart from the 1 used for every other failure here.
    if (preset == presets->end()) {
        print_line(fmt::format("[错误] 预设未找到: {}", *opts.preset_id));
        return 2;
    }

    const std::string input = absolute_path_text(*opts.input);
    // Without --output, the path comes from the preset entry and the already absolute input text.
    const std::string output = opts.output ? absolute_path_text(*opts.output)
                                           : default_output_path(fs::path(input), preset->second).string();
    // Each single enqueue draws a new group, so it never shares a group with an earlier task.
    const std::string group = next_source_group();
    auto id = insert_task(*store, input, output, *opts.preset_id, group, 0, 1);
    if (!id) {
        print_line(fmt::format("[错误] {}", id.error()));
        return 1;
    }
    print_line(fmt::format("已入队 #{}: {} → {}", *id, input, output));
    return 0;
}

}  // namespace korvel
