#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

std::string source_name(const std::string& source) {
    const auto name = path_file_name(source);
    return name ? name->string() : source;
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

}  // namespace

void print_task_table(const std::vector<Task>& tasks) {
    print_line(fmt::format("{} {} {} {}%  {} 源", pad_right("ID", 4), pad_right("状态", 11), pad_right("重试", 5),
                           pad_left("进度", 6), pad_right("预设", 22)));
    print_line(std::string(100, '-'));
    for (const Task& t : tasks) {
        print_line(fmt::format("{} {} {} {}  {} {}", pad_right(std::to_string(t.id), 4), pad_right(t.status, 11),
                               pad_right(std::to_string(t.retry_count), 5),
                               pad_left(fmt::format("{:.1f}%", t.progress_pct), 7), pad_right(t.preset_id, 22),
                               source_name(t.source)));
        if (t.status == TaskStatus::Failed && t.error_msg) {
            const std::string text = utf8_lossy(*t.error_msg);
            print_line("      ↳ 错误: " + text.substr(0, utf8_prefix_bytes(text, kErrorShown)));
        }
    }
}

int cmd_queue(const CommandArgs& args) {
    auto store = open_store();
    if (!store) {
        print_line(fmt::format("[错误] {}", store.error()));
        return 1;
    }
    const std::string word = args.empty() ? "list" : args[0];
    if (word == "list") {
        auto tasks = list_tasks(*store);
        if (!tasks) {
            print_line(fmt::format("[错误] {}", tasks.error()));
            return 1;
        }
        if (tasks->empty()) {
            print_line("（队列为空）");
        } else {
            print_task_table(*tasks);
        }
        return 0;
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
