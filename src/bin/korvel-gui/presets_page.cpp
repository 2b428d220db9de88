#include <imgui.h>
#include <imgui_stdlib.h>

#include "bin/korvel-gui/glyph_demand.h"
#include "bin/korvel-gui/gui_text.h"
#include "bin/korvel-gui/page_actions.h"
#include "bin/korvel-gui/pages.h"

namespace korvel {

namespace {

const ImVec4 kYellow(1.0f, 1.0f, 0.0f, 1.0f);

void draw_preset_search(std::string& search_text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("搜索:");
    ImGui::SameLine();
    ImGui::InputText("##search", &search_text);
    // What was typed shows in the field from this frame on.
    window_glyphs().note(search_text);
}

// The name and the description share what the tag leaves of the row; a long
// one is clipped and the tag stays at its end, inside the list.
void draw_preset_row(const Preset& preset, bool hevc) {
    constexpr const char* kTag = "HEVC";
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float room = ImGui::GetContentRegionAvail().x;
    if (hevc) room -= ImGui::CalcTextSize(kTag).x + spacing;
    label(preset_row_label(preset), room);
    if (const float left = room - ImGui::GetItemRectSize().x - spacing; left > 0) {
        ImGui::SameLine();
        label(preset.description, left);
    }
    if (hevc) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, kYellow);
        ImGui::TextUnformatted(kTag);
        ImGui::PopStyleColor();
    }
}

void draw_preset_list(const PresetMap& presets, const std::string& search_text) {
    for (const Preset* preset : filtered_presets(presets, search_text)) draw_preset_row(*preset, shows_hevc_tag(*preset));
}

}  // namespace

void draw_presets_page(GuiApp& app) {
    draw_preset_search(app.search_text);
    ImGui::Separator();
    if (ImGui::BeginChild("##presets_scroll")) draw_preset_list(app.preset_map, app.search_text);
    ImGui::EndChild();
}

}  // namespace korvel
