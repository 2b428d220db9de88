#include "bin/korvel-gui/status_bar.h"

#include <algorithm>

#include <fmt/format.h>

#include "bin/korvel-gui/file_name.h"

namespace korvel {

std::optional<CurrentTaskLine> current_task_line(const std::vector<Task>& tasks) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [](const Task& t) { return t.status == TaskStatus::InProgress; });
    if (it == tasks.end()) return std::nullopt;
    CurrentTaskLine line;
    line.label = fmt::format("当前: #{} {} → {}", it->id, file_name_text(it->source), file_name_text(it->output));
    line.fraction = std::clamp(static_cast<float>(it->progress_pct / 100.0), 0.0f, 1.0f);
    line.percent = fmt::format("{:.1f}%", it->progress_pct);
    return line;
}

}  // namespace korvel
