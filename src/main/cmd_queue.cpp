#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "main/commands.h"
#include "platform/console.h"
#include "platform/integer_text.h"
#include "platform/utf8.h"
#include "queue/output_path.h"
#include "store/task.h"
#include "store/task_store.h"

namespace korvel {

namespace {

constexpr std::size_t kErrorShown = 160;

std::string source_name(const std::string& source) { return path_file_name(source).value_or(source); }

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
void append_task_row(std::string& out, const Task& t) {
    append_padded_right(out, fmt::format_int(t.id).str(), 4);
    out += ' ';
    append_padded_right(out, t.status, 11);
    out += ' ';
    append_padded_right(out, fmt::format_int(t.retry_count).str(), 5);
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
        const std::string& text = *t.error_msg;
        out += "      ↳ 错误: ";
        out.append(text, 0, utf8_prefix_bytes(text, kErrorShown));
        out += '\n';
    }
}

}  // namespace

Status print_task_table(const TaskStore& store) {
    // Each row is formatted as it is read, so the tasks are never held all
    // at once; the table is written whole, in one write, so no other
    // thread's line can land inside it.
    std::string table;
    auto read = for_each_task(store, [&table](Task&& t) {
        if (table.empty()) table = task_table_head();
        append_task_row(table, t);
    });
    if (!read) return read;
    if (table.empty()) {
        print_line("（队列为空）");
    } else {
        print_text(table);
    }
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
