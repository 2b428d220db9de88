/*
 * Turns a job file into queued tasks. parse_job_file reads the JSON into a JobFile through
 * JsonReader's record and list readers and rejects any text after it. accept_job_file reads the
 * file from disk, parses it, and checks the protocol and that tasks is non-empty. It then walks
 * the tasks in order: it resolves each preset, checks the source and output paths, inserts the
 * task into the store and writes a receipt beside the source. Because checks run per task inside
 * the loop, a failing task ends the run after earlier tasks were already inserted.
 */
#include "job/job_file.h"

#include <filesystem>

#include <fmt/format.h>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "queue/output_path.h"
#include "queue/source_group.h"
#include "store/task.h"
#include "store/timestamp.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

// source and preset_id are required, and output may be missing or null, which leaves it empty.
// read_record also takes the array form, read in this table's order, so ["a.mov","p1"] fills
// source and preset_id and leaves output unset.
Status read_job_task(JsonReader& reader, JobTask& task) {
    const JsonField fields[] = {
        {"source", true, [&](JsonReader& r) { return assign(task.source, r.read_string()); }},
        {"preset_id", true, [&](JsonReader& r) { return assign(task.preset_id, r.read_string()); }},
        {"output", false, [&](JsonReader& r) { return assign(task.output, r.read_optional_string()); }},
    };
    return reader.read_record("JobTask", fields);
}

}  // namespace

// Only the JSON shape is checked here: an empty tasks array or a wrong protocol string still
// parse.
Result<JobFile> parse_job_file(std::string_view text) {
    JobFile job;
    JsonReader reader(text);
    const JsonField fields[] = {
        {"protocol", true, [&](JsonReader& r) { return assign(job.protocol, r.read_string()); }},
        {"sender", false, [&](JsonReader& r) { return assign(job.sender, r.read_string()); }},
        {"project", false, [&](JsonReader& r) { return assign(job.project, r.read_string()); }},
        {"tasks", true,
         [&](JsonReader& r) {
             job.tasks.clear();
             // Each element is read as a JobTask record and kept only if it read fully; the first
             // bad element fails the whole parse.
             return r.read_list("a sequence", [&](JsonReader& item) {
                 JobTask task;
                 Status st = read_job_task(item, task);
                 if (st) job.tasks.push_back(std::move(task));
                 return st;
             });
         }},
    };
    Status st = reader.read_record("JobFile", fields);
    // finish is called only after a successful record read; it refuses anything but whitespace
    // after the closing bracket, so "{...} x" fails with "trailing characters".
    if (st) st = reader.finish();
    if (!st) return fail(std::move(st).error());
    return job;
}

// The status member is written as "Ready" for every receipt, and members appear in the order they
// are pushed.
std::string receipt_json(const JobReceipt& receipt) {
    JsonValue doc = JsonValue::object();
    doc.push_member("protocol", std::string(kReceiptProtocol));
    doc.push_member("sender", receipt.sender);
    doc.push_member("project", receipt.project);
    doc.push_member("source", receipt.source);
    doc.push_member("task_id", receipt.task_id);
    doc.push_member("preset_id", receipt.preset_id);
    doc.push_member("output", receipt.output);
    doc.push_member("status", "Ready");
    doc.push_member("enqueued_at", receipt.enqueued_at);
    return write_pretty_json(doc);
}

Result<JobAcceptance> accept_job_file(const TaskStore& store, const std::string& job_path, const PresetMap& presets) {
    auto text = read_text_file(fs::path(job_path));
    if (!text) return fail(fmt::format("读取任务单 {} 失败: {}", job_path, text.error()));

    auto parsed = parse_job_file(*text);
    if (!parsed) return fail(fmt::format("任务单 JSON 解析失败: {}", parsed.error()));
    const JobFile& job = *parsed;

    // The protocol must equal kJobProtocol exactly; no prefix or version range is accepted.
    if (job.protocol != kJobProtocol) {
        return fail(fmt::format("握手失败：protocol 字段应为 \"{}\"，实际为 \"{}\"", kJobProtocol, job.protocol));
    }
    if (job.tasks.empty()) return fail("任务单 tasks 数组为空");

    JobAcceptance accepted;
    for (const JobTask& task : job.tasks) {
        // The preset is resolved before anything is inserted for this task, so an unknown preset
        // id stops the run with no task inserted for it.
        const auto preset = presets.find(task.preset_id);
        if (preset == presets.end()) return fail(fmt::format("预设不存在: {}", task.preset_id));
        // Cut short at a NUL, the existence test and the receipt would be
        // about another file.
        if (!usable_as_path(task.source))
            return fail(fmt::format("源文件路径含有 NUL 字符: {}", escape_control_chars(task.source)));
        // Checked against the source path as written in the job file, not resolved against the job
        // file's folder.
        if (!metadata_readable(fs::path(task.source))) return fail(fmt::format("源文件不存在: {}", task.source));

        // With no output given (absent or null), the path comes from default_output_path using the
        // source and the preset found above.
        const std::string output =
            task.output ? *task.output : path_text(default_output_path(fs::path(task.source), preset->second));
        // The output text is checked for NUL whether it was given or derived.
        if (!usable_as_path(output)) return fail(fmt::format("输出路径含有 NUL 字符: {}", escape_control_chars(output)));
        // Each task gets a new source group, so tasks from one job file are not grouped together.
        const std::string group = next_source_group();
        auto id = insert_task(store, task.source, output, task.preset_id, group, 0, 1);
        if (!id) return fail(std::move(id).error());

        const JobReceipt receipt{job.sender, job.project, task.source, *id, task.preset_id, output, now_text()};
        // The receipt name is the source path plus the suffix, e.g. "/clips/a.mov" gives
        // "/clips/a.mov.korvel-receipt.json".
        const std::string receipt_file = task.source + std::string(kReceiptSuffix);
        Status written = write_whole_file(fs::path(receipt_file), receipt_json(receipt));
        // A failed receipt write does not undo the insert or stop the loop; it is only counted and
        // reported.
        if (!written) {
            print_line(fmt::format("[警告] 回执写入失败 {}: {}", receipt_file, written.error()));
            ++accepted.receipts_missing;
        }

        print_line(fmt::format("  [握手] 入队 #{}: {} → {}", *id, task.source, output));
        ++accepted.enqueued;
    }
    return accepted;
}

}  // namespace korvel
