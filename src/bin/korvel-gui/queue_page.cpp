#include <algorithm>
#include <string>

#include <imgui.h>

#include "bin/korvel-gui/file_name.h"
#include "bin/korvel-gui/gui_text.h"
#include "bin/korvel-gui/page_actions.h"
#include "bin/korvel-gui/pages.h"
#include "store/task.h"

namespace korvel {

namespace {

constexpr float kRowBarWidth = 80.0f;
constexpr const char* kColumnTitles[] = {"ID", "状态", "进度", "预设", "源", "操作"};
constexpr std::string_view kStatusTexts[] = {TaskStatus::Ready, TaskStatus::InProgress, TaskStatus::Complete,
                                             TaskStatus::Failed, TaskStatus::Skipped};

void draw_queue_toolbar(GuiApp& app) {
    if (ImGui::Button("+ 加文件入队") && app.dialogs) enqueue_picked_file(app.store, app.status_text, *app.dialogs);
    ImGui::SameLine();
    label(app.status_text);
}

void draw_task_actions(const TaskStore& store, std::int64_t id) {
    if (ImGui::Button("Reset")) (void)reset_task(store, id);
    ImGui::SameLine();
    if (ImGui::Button("Skip")) (void)skip_task(store, id);
}

float text_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// Widths that no row's text in these columns exceeds, whichever rows are on
// screen, so that the columns keep their widths while the rows scroll: the
// widest id has the most digits, the status is one of five texts, the preset
// is one of the catalogue (a preset id from elsewhere widens its column while
// it is shown).
struct FixedWidths {
    float id = 0, status = 0, preset = 0;
};

FixedWidths fixed_widths(const GuiApp& app) {
    FixedWidths w;
    float digit = 0;
    for (char d = '0'; d <= '9'; ++d) digit = std::max(digit, text_width(std::string_view(&d, 1)));
    w.id = std::max(text_width("ID"), digit * static_cast<float>(std::to_string(app.task_list.last_id()).size()));
    w.status = text_width("状态");
    for (std::string_view s : kStatusTexts) w.status = std::max(w.status, text_width(s));
    w.preset = text_width("预设");
    for (const auto& [name, preset] : app.preset_map) w.preset = std::max(w.preset, text_width(name));
    return w;
}

void draw_task_row(const TaskStore& store, TaskView& tasks, std::size_t index) {
    const std::int64_t id = tasks.id_at(index);
    const Task* task = tasks.row(store, index);
    // Each row's buttons get an id of their own, from the task's id.
    const std::string id_text = std::to_string(id);
    ImGui::PushID(id_text.c_str());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    frame_label(id_text);
    if (task) {
        ImGui::TableNextColumn();
        frame_label(task->status);
        ImGui::TableNextColumn();
        const float fraction = std::clamp(static_cast<float>(task->progress_pct / 100.0), 0.0f, 1.0f);
        ImGui::ProgressBar(fraction, ImVec2(kRowBarWidth, 0), "");
        ImGui::TableNextColumn();
        frame_label(task->preset_id);
        ImGui::TableNextColumn();
        frame_label(file_name_text(task->source));
    }
    // A row that cannot be read now shows its id and its buttons alone.
    ImGui::TableSetColumnIndex(5);
    draw_task_actions(store, id);
    ImGui::PopID();
}

// The header is an ordinary row, so it takes the unshaded stripe and the
// first task row the shaded one; it stays in place while the rows scroll.
// Only the rows on screen are laid out.
void draw_task_grid(GuiApp& app) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("##tasks", 6, flags)) return;
    const FixedWidths w = fixed_widths(app);
    ImGui::TableSetupColumn(kColumnTitles[0], ImGuiTableColumnFlags_WidthFixed, w.id);
    ImGui::TableSetupColumn(kColumnTitles[1], ImGuiTableColumnFlags_WidthFixed, w.status);
    ImGui::TableSetupColumn(kColumnTitles[2], ImGuiTableColumnFlags_WidthFixed, kRowBarWidth);
    ImGui::TableSetupColumn(kColumnTitles[3], ImGuiTableColumnFlags_WidthFixed, w.preset);
    // The source takes the width that is left and clips its text, so that
    // the buttons stay on screen whatever the names.
    ImGui::TableSetupColumn(kColumnTitles[4], ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(kColumnTitles[5], ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupScrollFreeze(0, 1);

    ImGui::TableNextRow();
    for (const char* title : kColumnTitles) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(title);
    }
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(app.task_list.size()));
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            draw_task_row(app.store, app.task_list, static_cast<std::size_t>(i));
    ImGui::EndTable();
}

}  // namespace

void draw_queue_page(GuiApp& app) {
    draw_queue_toolbar(app);
    ImGui::Separator();
    draw_task_grid(app);
}

}  // namespace korvel
