#include "bin/korvel-gui/gui_text.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "bin/korvel-gui/glyph_demand.h"

namespace korvel {

namespace {

ImVec2 text_size(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()); }

}  // namespace

// As the toolkit lays out a text, but no wider than `width`. A text that
// fits is drawn whole; a longer one has its glyphs cut at that edge, and only
// there: their height is left whole.
void label(std::string_view text, float width) {
    window_glyphs().note(text);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const ImVec2 size = text_size(text);
    if (width < 0) width = ImGui::GetContentRegionAvail().x;
    width = std::max(width, 0.0f);
    const ImVec2 pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
    const ImRect bb(pos, ImVec2(pos.x + std::min(size.x, width), pos.y + size.y));
    ImGui::ItemSize(bb.GetSize(), 0.0f);
    if (!ImGui::ItemAdd(bb, 0)) return;
    if (size.x <= width) {
        ImGui::RenderText(bb.Min, begin, end, false);
    } else {
        const ImRect clip(bb.Min.x, window->ClipRect.Min.y, bb.Max.x, window->ClipRect.Max.y);
        ImGui::RenderTextClipped(bb.Min, bb.Max, begin, end, &size, ImVec2(0, 0), &clip);
    }
}

void frame_label(std::string_view text, float width) {
    ImGui::AlignTextToFramePadding();
    label(text, width);
}

// The lines break at the right edge of the room left on the line, beside a
// vertical scroll bar that shows. The toolkit's own default edge is that of
// the window's work area, which in a window that scrolls sideways reaches as
// far as its content did in the frame before: under the scroll bar, once
// wrapped lines have been laid out without it.
void wrapped_label(std::string_view text) {
    window_glyphs().note(text);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

float button_width(std::string_view text) { return text_size(text).x + ImGui::GetStyle().FramePadding.x * 2; }

}  // namespace korvel
