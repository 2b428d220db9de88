/*
 * Turns one task into the status bar's label, bar fraction and percent text.
 */
#include "bin/korvel-gui/status_bar.h"

#include <algorithm>

#include <fmt/format.h>

#include "bin/korvel-gui/file_name.h"

namespace korvel {

CurrentTaskLine current_task_line(const Task& task) {
    CurrentTaskLine line;
    line.label = fmt::format("当前: #{} {} → {}", task.id, file_name_text(task.source), file_name_text(task.output));
    // A progress of 150.0 gives fraction 1 but percent text "150.0%".
    line.fraction = std::clamp(static_cast<float>(task.progress_pct / 100.0), 0.0f, 1.0f);
    line.percent = fmt::format("{:.1f}%", task.progress_pct);
    return line;
}

}  // namespace korvel
