#pragma once
// The four pages of the central area, one per Tab.

#include "bin/korvel-gui/app_state.h"

namespace korvel {

// Draws the page of app.current_tab.
void draw_page(GuiApp& app);

void draw_queue_page(GuiApp& app);     // QueueTab
void draw_presets_page(GuiApp& app);   // PresetsTab
void draw_watch_page(GuiApp& app);     // WatchTab
void draw_settings_page(GuiApp& app);  // SettingsTab

}  // namespace korvel
