#include "bin/korvel-gui/gui_text.h"

#include <imgui.h>

#include "bin/korvel-gui/glyph_demand.h"

namespace korvel {

void label(std::string_view text) {
    window_glyphs().note(text);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void frame_label(std::string_view text) {
    ImGui::AlignTextToFramePadding();
    label(text);
}

}  // namespace korvel
