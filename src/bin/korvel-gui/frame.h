#pragma once
// One frame of the window: top bar, status bar, tab list and page.

#include <vector>

#include "bin/korvel-gui/app_state.h"
#include "bin/korvel-gui/fonts.h"

namespace korvel {

// Draws one frame from `app`; call between ImGui::NewFrame and ImGui::Render.
void update(GuiApp& app, const GuiFonts& fonts);

void draw_top_bar(GuiApp& app, const GuiFonts& fonts);
void draw_status_bar(const std::vector<Task>& tasks);
void draw_tab_list(Tab& current_tab);

}  // namespace korvel
