#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "bin/korvel-gui/file_name.h"
#include "bin/korvel-gui/page_actions.h"
#include "bin/korvel-gui/pages.h"
#include "store/task.h"

namespace korvel {

namespace {

constexpr float kRowBarWidth = 80.0f;

void draw_queue_toolbar(GuiApp& app) {
    if (ImGui::Button("+ 加文件入队") && app.dialogs) enqueue_picked_file(app.store, app.status_text, *app.dialogs);
    ImGui::SameLine();
    ImGui::TextUnformatted(app.status_text.c_str());
}

void draw_task_actions(const TaskStore& store, const Task& task) {
    if (ImGui::Button("Reset")) (void)reset_task(store, task.id);
    ImGui::SameLine();
    if (ImGui::Button("Skip")) (void)skip_task(store, task.id);
}

// A label in a row of buttons, on the buttons' text line.
void cell_label(const std::string& text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.c_str());
}

void draw_task_rows(const TaskStore& store, const std::vector<Task>& tasks) {
    // The header is an ordinary row, so it takes the unshaded stripe and the
    // first task row the shaded one.
    ImGui::TableNextRow();
    for (const char* title : {"ID", "状态", "进度", "预设", "源", "操作"}) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(title);
    }
    for (const Task& task : tasks) {
        // Each row's buttons get an id of their own, from the task's id.
        const std::string id = std::to_string(task.id);
        ImGui::PushID(id.c_str());
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        cell_label(id);
        ImGui::TableNextColumn();
        cell_label(task.status);
        ImGui::TableNextColumn();
        const float fraction = std::clamp(static_cast<float>(task.progress_pct / 100.0), 0.0f, 1.0f);
        ImGui::ProgressBar(fraction, ImVec2(kRowBarWidth, 0), "");
        ImGui::TableNextColumn();
        cell_label(task.preset_id);
        ImGui::TableNextColumn();
        cell_label(file_name_text(task.source));
        ImGui::TableNextColumn();
        draw_task_actions(store, task);
        ImGui::PopID();
    }
}

void draw_task_grid(const TaskStore& store, const std::vector<Task>& tasks) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    if (ImGui::BeginTable("##tasks", 6, flags)) {
        draw_task_rows(store, tasks);
        ImGui::EndTable();
    }
}

}  // namespace

void draw_queue_page(GuiApp& app) {
    draw_queue_toolbar(app);
    ImGui::Separator();
    // A copy: the rows stay as this frame read them whatever a click does.
    const std::vector<Task> tasks = app.task_list;
    if (ImGui::BeginChild("##queue_scroll")) draw_task_grid(app.store, tasks);
    ImGui::EndChild();
}

}  // namespace korvel
