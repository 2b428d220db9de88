#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "main/commands.h"
#include "platform/console.h"
#include "platform/integer_text.h"
#include "platform/path_name.h"
#include "platform/utf8.h"
#include "store/task.h"
#include "store/task_store.h"

namespace korvel {

namespace {

constexpr std::size_t kErrorShown = 160;

// The table goes out in pieces of about this many bytes, each a run of whole
// lines, so that its memory does not grow with the queue.
constexpr std::size_t kTableChunk = 64 * 1024;

// The file name of `source`, or the whole text when it has none.
std::string_view source_name(std::string_view source) {
    const std::string_view name = split_path_text(source, PathSyntax::Posix).name;
    return name.empty() ? source : name;
}

int change_task(const TaskStore& store, const CommandArgs& args, const std::string& word) {
    const std::optional<std::int64_t> id = args.size() > 1 ? parse_integer<std::int64_t>(args[1]) : std::nullopt;
    if (!id || *id == 0) {
        print_line(fmt::format("[错误] 用法: queue {} <id>", word));
        return 1;
    }
    auto changed = word == "reset" ? reset_task(store, *id) : skip_task(store, *id);
    if (!changed) {
        print_line(fmt::format("[错误] {}", changed.error()));
        return 1;
    }
    if (*changed == 0) {
        print_line(fmt::format("[错误] 任务 #{} 不存在", *id));
        return 1;
    }
    print_line(fmt::format("任务 #{} 已 {}", *id, word == "reset" ? "Reset" : "Skip"));
    return 0;
}

// The table's header and rule.
std::string task_table_head() {
    std::string head = fmt::format("{} {} {} {}%  {} 源\n", pad_right("ID", 4), pad_right("状态", 11),
                                   pad_right("重试", 5), pad_left("进度", 6), pad_right("预设", 22));
    head.append(100, '-');
    head += '\n';
    return head;
}

// One task's row, and under a Failed one the start of its error text.
void append_task_row(std::string& out, const TaskRowView& t) {
    const fmt::format_int id(t.id);
    append_padded_right(out, std::string_view(id.data(), id.size()), 4);
    out += ' ';
    append_padded_right(out, t.status, 11);
    out += ' ';
    const fmt::format_int retries(t.retry_count);
    append_padded_right(out, std::string_view(retries.data(), retries.size()), 5);
    out += ' ';
    fmt::memory_buffer pct;
    fmt::format_to(std::back_inserter(pct), FMT_COMPILE("{:.1f}%"), t.progress_pct);
    append_padded_left(out, std::string_view(pct.data(), pct.size()), 7);
    out += "  ";
    append_padded_right(out, t.preset_id, 22);
    out += ' ';
    out += source_name(t.source);
    out += '\n';
    if (t.status == TaskStatus::Failed && t.error_msg) {
        // The store gives UTF-8 text only, so the cut falls between characters.
        const std::string_view text = *t.error_msg;
        out += "      ↳ 错误: ";
        out += text.substr(0, utf8_prefix_bytes(text, kErrorShown));
        out += '\n';
    }
}

}  // namespace

Status print_task_table(const TaskStore& store) {
    // The rows are formatted as they are read and the table goes out a piece
    // at a time, each piece read in a read of its own, so that neither the
    // tasks nor the table are held all at once and a slow reader of the
    // output keeps no other program from writing the store. A piece that
    // does not get out ends the listing: the rest could not be delivered
    // either.
    auto reader = TaskReader::start(store);
    if (!reader) return fail(std::move(reader).error());
    std::string chunk;
    bool any = false;
    for (;;) {
        auto more = reader->read([&](const TaskRowView& t) {
            if (!any) {
                chunk = task_table_head();
                any = true;
            }
            append_task_row(chunk, t);
            return chunk.size() < kTableChunk;
        });
        if (!chunk.empty()) {
            const bool delivered = print_text(chunk);
            chunk.clear();
            if (!delivered && more) return {};
        }
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
    }
    if (!any) print_line("（队列为空）");
    return {};
}

int cmd_queue(const CommandArgs& args) {
    auto store = open_store();
    if (!store) {
        print_line(fmt::format("[错误] {}", store.error()));
        return 1;
    }
    const std::string word = args.empty() ? "list" : args[0];
    if (word == "list") {
        if (auto listed = print_task_table(*store); !listed) {
            print_line(fmt::format("[错误] {}", listed.error()));
            return printed_status(1);
        }
        return printed_status(0);
    }
    if (word == "reset" || word == "skip") return change_task(*store, args, word);
    if (word == "clear") {
        auto cleared = clear_tasks(*store);
        if (!cleared) {
            print_line(fmt::format("[错误] {}", cleared.error()));
            return 1;
        }
        print_line(fmt::format("已清除 {} 条非 InProgress 任务", *cleared));
        return 0;
    }
    print_line("[错误] 用法: queue list|reset <id>|skip <id>|clear");
    return 1;
}

}  // namespace korvel
