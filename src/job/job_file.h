#pragma once
// The job-file handshake: a sibling application hands over a "korvel/job@1"
// job file; every listed file becomes one Ready task, answered by a receipt
// ("korvel/job@1/receipt@1") written beside its source.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "presets/preset_folder.h"
#include "store/task_store.h"

namespace korvel {

inline constexpr std::string_view kJobProtocol = "korvel/job@1";
inline constexpr std::string_view kReceiptProtocol = "korvel/job@1/receipt@1";
inline constexpr std::string_view kReceiptSuffix = ".korvel-receipt.json";

struct JobTask {
    std::string source;
    std::string preset_id;
    std::optional<std::string> output;  // null counts as absent
};

struct JobFile {
    std::string protocol;
    std::string sender;
    std::string project;
    std::vector<JobTask> tasks;
};

struct JobReceipt {
    std::string sender;
    std::string project;
    std::string source;
    std::int64_t task_id = 0;
    std::string preset_id;
    std::string output;
    std::string enqueued_at;
};

// Reads a whole job-file text; the error is the JSON reader's message with
// its position. Protocol and task checks are accept_job_file's.
Result<JobFile> parse_job_file(std::string_view text);

// The receipt's pretty JSON text (no line feed after the closing brace).
std::string receipt_json(const JobReceipt& receipt);

// What an accepted job file came to: every task is queued, but the sender
// waits in vain for the receipts that could not be written.
struct JobAcceptance {
    std::size_t enqueued = 0;
    std::size_t receipts_missing = 0;  // of the enqueued tasks
};

// Checks the job file at `job_path` (as typed) and enqueues its tasks in
// order, printing one "  [握手] 入队 #..." line and writing one receipt per
// task. The first failure ends it with its text; the tasks enqueued before it
// stay, with their receipts. A receipt that cannot be written is reported
// with a "[警告] " line and counted in `receipts_missing`; its task stays
// queued and counted in `enqueued`.
Result<JobAcceptance> accept_job_file(const TaskStore& store, const std::string& job_path, const PresetMap& presets);

}  // namespace korvel
