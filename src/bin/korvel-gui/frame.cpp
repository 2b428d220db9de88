#include "bin/korvel-gui/frame.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "bin/korvel-gui/gui_text.h"
#include "bin/korvel-gui/pages.h"
#include "bin/korvel-gui/status_bar.h"

namespace korvel {

namespace {

// Panels are fixed windows without decoration, laid out edge to edge. The
// bars fit their one row; the tab list and the page show a scroll bar when
// what they hold is taller than they are (a small window), and the page one
// when it is wider.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;
constexpr ImGuiWindowFlags kScrollingPanelFlags = kPanelFlags & ~ImGuiWindowFlags_NoScrollbar;
constexpr ImGuiWindowFlags kPageFlags = kScrollingPanelFlags | ImGuiWindowFlags_HorizontalScrollbar;
constexpr float kSidePanelWidth = 200.0f;

bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImGuiWindowFlags flags = kPanelFlags) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    return ImGui::Begin(id, nullptr, flags);
}

void vertical_separator() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

}  // namespace

void draw_page(GuiApp& app) {
    switch (app.current_tab) {
        case Tab::QueueTab: draw_queue_page(app); break;
        case Tab::PresetsTab: draw_presets_page(app); break;
        case Tab::WatchTab: draw_watch_page(app); break;
        case Tab::SettingsTab: draw_settings_page(app); break;
    }
}

void draw_top_bar(GuiApp& app, const GuiFonts& fonts) {
    ImGui::PushFont(fonts.heading);
    ImGui::TextUnformatted("Halvex·Korvel");
    ImGui::PopFont();
    ImGui::SameLine();
    // The label sits on the heading's baseline, the rest of the row at its
    // top, and the row is no taller than the heading.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (fonts.heading) window->DC.CurrLineTextBaseOffset = fonts.heading->Ascent - ImGui::GetFont()->Ascent;
    ImGui::TextUnformatted("离线转码中枢");
    ImGui::SameLine();
    window->DC.CurrLineTextBaseOffset = 0;
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    if (ImGui::Button("▶ 开始")) start_worker(app);
    ImGui::SameLine();
    if (ImGui::Button("■ 停止")) stop_worker(app);
    vertical_separator();
    label(app.status_text);
}

void draw_status_bar(const TaskView& tasks) {
    if (const std::optional<Task>& task = tasks.current()) {
        const CurrentTaskLine line = current_task_line(*task);
        label(line.label);
        ImGui::ProgressBar(line.fraction, ImVec2(-FLT_MIN, 0), line.percent.c_str());
    } else {
        ImGui::TextUnformatted(kNoTaskRunningText);
    }
}

void draw_tab_list(Tab& current_tab) {
    for (Tab tab : kTabs)
        if (ImGui::Selectable(tab_label(tab), current_tab == tab)) current_tab = tab;
}

void update(GuiApp& app, const GuiFonts& fonts) {
    refresh_when_changed(app);
    take_worker_notice(app);

    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 origin = vp->WorkPos;
    const ImVec2 full = vp->WorkSize;
    const float pad = style.WindowPadding.y * 2;

    // Heights follow the content, as a panel that fits its rows. The status
    // bar keeps the room of its progress bar while no task runs, so that the
    // page above it does not move when a task starts or ends.
    const float top_h = std::max(fonts.heading ? fonts.heading->FontSize : 0.0f, ImGui::GetFrameHeight()) + pad;
    const float bottom_h = ImGui::GetTextLineHeight() + style.ItemSpacing.y + ImGui::GetFrameHeight() + pad;
    const float middle_h = std::max(0.0f, full.y - top_h - bottom_h);
    const float side_w = std::min(kSidePanelWidth, full.x);

    if (begin_panel("##top_bar", origin, ImVec2(full.x, top_h))) draw_top_bar(app, fonts);
    ImGui::End();

    if (begin_panel("##status_bar", ImVec2(origin.x, origin.y + full.y - bottom_h), ImVec2(full.x, bottom_h)))
        draw_status_bar(app.task_list);
    ImGui::End();

    if (begin_panel("##tab_list", ImVec2(origin.x, origin.y + top_h), ImVec2(side_w, middle_h), kScrollingPanelFlags))
        draw_tab_list(app.current_tab);
    ImGui::End();

    if (begin_panel("##page", ImVec2(origin.x + side_w, origin.y + top_h), ImVec2(full.x - side_w, middle_h),
                    kPageFlags))
        draw_page(app);
    ImGui::End();

    post_hevc_notice(app);
}

void draw_frame(GuiApp& app, WindowFonts& fonts, const FrameBackend& backend) {
    if (fonts.take_grown() && backend.upload_fonts) backend.upload_fonts();
    for (int pass = 0;; ++pass) {
        if (backend.new_frame) backend.new_frame();
        ImGui::NewFrame();
        update(app, fonts.fonts());
        ImGui::Render();
        if (pass == kMaxRedraws || !app.task_list.drop_unreadable()) break;
    }
    fonts.grow();
}

}  // namespace korvel
