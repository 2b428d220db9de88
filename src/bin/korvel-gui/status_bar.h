#pragma once
// What the status bar at the bottom of the window shows.

#include <string>

#include "store/task.h"

namespace korvel {

inline constexpr const char* kNoTaskRunningText = "当前无任务在跑";

// What the bar shows for the task it follows (the first InProgress task of
// the list, TaskView::current).
struct CurrentTaskLine {
    std::string label;    // "当前: #{id} {source name} → {output name}"
    float fraction = 0;   // progress_pct / 100, limited to 0..1
    std::string percent;  // "{:.1}%" of the unlimited progress_pct
};

CurrentTaskLine current_task_line(const Task& task);

}  // namespace korvel
