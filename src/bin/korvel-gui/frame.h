#pragma once
// One frame of the window: top bar, status bar, tab list and page.

#include <functional>

#include "bin/korvel-gui/app_state.h"
#include "bin/korvel-gui/fonts.h"

namespace korvel {

// Draws one frame from `app`; call between ImGui::NewFrame and ImGui::Render.
void update(GuiApp& app, const GuiFonts& fonts);

void draw_top_bar(GuiApp& app, const GuiFonts& fonts);
void draw_status_bar(const TaskView& tasks);
void draw_tab_list(Tab& current_tab);

// The platform and renderer's part of a frame.
struct FrameBackend {
    std::function<void()> new_frame;     // before ImGui::NewFrame
    std::function<void()> upload_fonts;  // after another atlas was put in place
};

// Times one frame may be drawn again before it is shown.
inline constexpr int kMaxRedraws = 3;

// Draws one frame up to ImGui::Render, ready to be rendered. A grown atlas
// whose build has ended is put in place (and uploaded) before the frame; a
// frame whose texts asked for characters that the atlas lacks shows them with
// the fallback glyph and starts a build with them, so no frame waits for the
// atlas. A frame that found rows that do not read is not shown: the rows are
// left out and the frame is drawn again at once, so that what is shown has
// only rows that read.
void draw_frame(GuiApp& app, WindowFonts& fonts, const FrameBackend& backend);

}  // namespace korvel
