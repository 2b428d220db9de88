#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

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

constexpr const char* kReset = "Reset";
constexpr const char* kSkip = "Skip";

void draw_task_actions(const TaskStore& store, std::int64_t id) {
    if (ImGui::Button(kReset)) (void)reset_task(store, id);
    ImGui::SameLine();
    if (ImGui::Button(kSkip)) (void)skip_task(store, id);
}

float text_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// The preset column takes at most this share of the grid's width; a longer
// id is clipped.
constexpr float kPresetShare = 0.25f;
// The source column keeps at least this many font sizes of width; when the
// other columns leave less, the grid scrolls sideways, by its scroll bar.
constexpr float kSourceMinFonts = 3.0f;

// Widths that no row's text in these columns exceeds, whichever rows are on
// screen, so that the columns keep their widths while the rows scroll: the
// widest id has the most digits, the status is one of five texts, the buttons
// are the same on every row.
struct FixedWidths {
    float id = 0, status = 0, actions = 0;
};

FixedWidths fixed_widths(const GuiApp& app) {
    FixedWidths w;
    float digit = 0;
    for (char d = '0'; d <= '9'; ++d) digit = std::max(digit, text_width(std::string_view(&d, 1)));
    w.id = std::max(text_width("ID"), digit * static_cast<float>(std::to_string(app.task_list.last_id()).size()));
    w.status = text_width("状态");
    for (std::string_view s : kStatusTexts) w.status = std::max(w.status, text_width(s));
    w.actions = std::max(text_width("操作"), button_width(kReset) + ImGui::GetStyle().ItemSpacing.x + button_width(kSkip));
    return w;
}

// How the grid shares its width out.
struct GridLayout {
    FixedWidths fixed;
    float others = 0;      // the fixed columns with the gaps between all columns
    float preset_min = 0;  // the preset column's header
    float preset_max = 0;  // what the preset column may take
    float source_min = 0;
    bool scroll_x = false;  // the columns need more than the page's width
    float inner_width = 0;  // their width when they do
};

GridLayout grid_layout(const GuiApp& app) {
    const ImGuiStyle& style = ImGui::GetStyle();
    GridLayout g;
    g.fixed = fixed_widths(app);
    // The rows' scroll bar is counted whether or not it is shown.
    const float width = ImGui::GetContentRegionAvail().x - style.ScrollbarSize;
    g.others = g.fixed.id + g.fixed.status + kRowBarWidth + g.fixed.actions + 6 * 2 * style.CellPadding.x;
    g.preset_min = text_width("预设");
    g.source_min = kSourceMinFonts * ImGui::GetFontSize();
    const float share = std::max(g.preset_min, kPresetShare * width);
    g.scroll_x = g.others + g.preset_min + g.source_min > width;
    if (g.scroll_x) {
        g.preset_max = share;
        g.inner_width = g.others + share + g.source_min;
    } else {
        g.preset_max = std::min(share, width - g.others - g.source_min);
    }
    return g;
}

// The rows of the grid on screen (first, end): those between its scroll
// position and the bottom of its visible part, under the header that stays.
// Call between the start of the table and its first row.
std::pair<std::size_t, std::size_t> rows_on_screen(std::size_t count) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float header = ImGui::GetTextLineHeight() + 2 * style.CellPadding.y;
    const float row = ImGui::GetFrameHeight() + 2 * style.CellPadding.y;
    const ImGuiWindow* rows = ImGui::GetCurrentWindow();
    const float top = rows->Scroll.y;
    const float bottom = top + rows->InnerRect.GetHeight() - header;
    const auto first = std::min(count, static_cast<std::size_t>(std::max(0.0f, std::floor(top / row))));
    const auto end = std::clamp(static_cast<std::size_t>(std::max(0.0f, std::ceil(bottom / row))), first, count);
    return {first, end};
}

// The preset column is as wide as the widest id that the rows on screen have
// shown so far, within its bounds, so that it only grows while the rows
// scroll and the columns right of it do not move back; an empty queue starts
// it afresh. The rows on screen are read here for the grid anyway. The width
// is kept in the toolkit's state of the page.
float preset_width(GuiApp& app, const GridLayout& g) {
    ImGuiStorage& state = *ImGui::GetStateStorage();
    const ImGuiID widest_shown = ImGui::GetID("preset column");
    float width = app.task_list.size() == 0 ? g.preset_min : std::max(g.preset_min, state.GetFloat(widest_shown));
    const auto [first, end] = rows_on_screen(app.task_list.size());
    for (std::size_t i = first; i < end && width < g.preset_max; ++i)
        if (const Task* task = app.task_list.row(app.store, i)) width = std::max(width, text_width(task->preset_id));
    state.SetFloat(widest_shown, width);
    return std::clamp(width, g.preset_min, std::max(g.preset_min, g.preset_max));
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
// first task row the shaded one; it stays in place while the rows scroll, as
// does the id column while they scroll sideways. Only the rows on screen are
// laid out. Each text is clipped to its cell, with the gap before the next
// one kept.
void draw_task_grid(GuiApp& app) {
    const GridLayout g = grid_layout(app);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY |
                                  (g.scroll_x ? ImGuiTableFlags_ScrollX : 0);
    if (!ImGui::BeginTable("##tasks", 6, flags, ImVec2(0, 0), g.inner_width)) return;
    ImGui::TableSetupColumn(kColumnTitles[0], ImGuiTableColumnFlags_WidthFixed, g.fixed.id);
    ImGui::TableSetupColumn(kColumnTitles[1], ImGuiTableColumnFlags_WidthFixed, g.fixed.status);
    ImGui::TableSetupColumn(kColumnTitles[2], ImGuiTableColumnFlags_WidthFixed, kRowBarWidth);
    ImGui::TableSetupColumn(kColumnTitles[3], ImGuiTableColumnFlags_WidthFixed, preset_width(app, g));
    // The source takes the width that is left.
    ImGui::TableSetupColumn(kColumnTitles[4], ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(kColumnTitles[5], ImGuiTableColumnFlags_WidthFixed, g.fixed.actions);
    ImGui::TableSetupScrollFreeze(1, 1);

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
