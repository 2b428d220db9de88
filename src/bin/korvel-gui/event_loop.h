#pragma once
// The window's event loop, apart from the window system so that tests can
// drive it: a frame, then a wait for events of at most the repaint interval,
// so that the lists follow the database while nothing happens.

#include <functional>

#include "bin/korvel-gui/app_state.h"
#include "bin/korvel-gui/fonts.h"
#include "bin/korvel-gui/frame.h"

namespace korvel {

// Repaint at least this often, so the lists follow the database.
inline constexpr double kRepaintSeconds = 0.3;

// The window system's part of the loop.
struct WindowLoop {
    std::function<bool()> closed;  // the window was asked to close
    std::function<void()> render;  // puts the frame just drawn on the screen
    // Waits up to `seconds` for events (0: takes those already there) and
    // hands them to the toolkit; true when input (pointer, buttons, wheel,
    // keys, text, focus) came.
    std::function<bool(double seconds)> wait;
};

// Draws frames until the window is closed.
void run_event_loop(GuiApp& app, WindowFonts& fonts, const FrameBackend& backend, const WindowLoop& loop);

}  // namespace korvel
