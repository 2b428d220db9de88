#include <vector>

#include <imgui.h>

#include "bin/korvel-gui/page_actions.h"
#include "bin/korvel-gui/pages.h"

namespace korvel {

namespace {

void draw_watch_toolbar(GuiApp& app) {
    if (ImGui::Button("+ 添加监听文件夹") && app.dialogs)
        add_picked_watch_folder(app.store, app.status_text, *app.dialogs);
}

void draw_watch_row(const WatchFolder& folder, const TaskStore& store) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(watch_row_label(folder).c_str());
    ImGui::SameLine();
    if (ImGui::Button("删除")) (void)remove_watch_folder(store, folder.id);
}

}  // namespace

void draw_watch_page(GuiApp& app) {
    draw_watch_toolbar(app);
    ImGui::Separator();
    const std::vector<WatchFolder> folders = app.watch_list;
    for (const WatchFolder& folder : folders) {
        ImGui::PushID(std::to_string(folder.id).c_str());
        draw_watch_row(folder, app.store);
        ImGui::PopID();
    }
}

}  // namespace korvel
