#include <string>

#include <imgui.h>

#include "bin/korvel-gui/gui_text.h"
#include "bin/korvel-gui/page_actions.h"
#include "bin/korvel-gui/pages.h"

namespace korvel {

namespace {

void draw_watch_toolbar(GuiApp& app) {
    if (ImGui::Button("+ 添加监听文件夹") && app.dialogs)
        add_picked_watch_folder(app.store, app.status_text, *app.dialogs);
}

// A long path is clipped so that 删除 stays beside it, inside the page.
void draw_watch_row(const WatchFolder& folder, const TaskStore& store) {
    constexpr const char* kRemove = "删除";
    const float room = ImGui::GetContentRegionAvail().x - button_width(kRemove) - ImGui::GetStyle().ItemSpacing.x;
    frame_label(watch_row_label(folder), room);
    ImGui::SameLine();
    if (ImGui::Button(kRemove)) (void)remove_watch_folder(store, folder.id);
}

}  // namespace

void draw_watch_page(GuiApp& app) {
    draw_watch_toolbar(app);
    ImGui::Separator();
    // The list changes only when it is read again, at the start of a frame,
    // so a click on 删除 leaves the rows of this frame as they are.
    for (const WatchFolder& folder : app.watch_list) {
        ImGui::PushID(std::to_string(folder.id).c_str());
        draw_watch_row(folder, app.store);
        ImGui::PopID();
    }
}

}  // namespace korvel
