#include "bin/korvel-gui/event_loop.h"

#include <algorithm>
#include <array>

#include <imgui.h>

namespace korvel {

namespace {

// The mouse buttons as the toolkit saw them in the frame just drawn.
using Buttons = std::array<bool, 5>;

Buttons buttons_down() {
    const ImGuiIO& io = ImGui::GetIO();
    Buttons down{};
    std::copy_n(io.MouseDown, down.size(), down.begin());
    return down;
}

}  // namespace

void run_event_loop(GuiApp& app, WindowFonts& fonts, const FrameBackend& backend, const WindowLoop& loop) {
    bool input = false;
    Buttons before = buttons_down();
    while (!loop.closed()) {
        draw_frame(app, fonts, backend);
        loop.render();
        const bool reread = check_removed_tasks(app);
        // A frame that took input is followed at once by the next one, which
        // draws what the input did: input came before it, or the toolkit saw
        // a button go down or up in it. The toolkit's backend reads a button
        // once a frame, so the release of a press that came in the same batch
        // of events is taken in the frame after the press, without an event
        // of its own. So is a frame whose task list is to be read again.
        const Buttons now = buttons_down();
        const bool took_input = input || now != before;
        before = now;
        input = loop.wait(took_input || reread ? 0.0 : kRepaintSeconds);
    }
}

}  // namespace korvel
