#include <imgui.h>

#include "bin/korvel-gui/gui_text.h"
#include "bin/korvel-gui/pages.h"
#include "ffmpeg/encoders.h"

namespace korvel {

namespace {

const ImVec4 kYellow(1.0f, 1.0f, 0.0f, 1.0f);

constexpr const char* kAboutText =
    "本产品通过以子进程方式调用系统中已安装的 FFmpeg（https://ffmpeg.org）完成实际转码，"
    "既不链接 FFmpeg，也不随本产品打包分发 FFmpeg。";

// A check box whose label breaks at the edge of the page as the lines around
// it do; a click on the label ticks the box, as on the toolkit's own label.
void wrapped_checkbox(const char* text, bool& value) {
    ImGui::PushID(text);
    ImGui::Checkbox("##box", &value);
    ImGui::PopID();
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    wrapped_label(text);
    if (ImGui::IsItemClicked()) value = !value;
}

}  // namespace

void draw_settings_page(GuiApp& app) {
    label("FFmpeg");
    // The longer lines break at the edge of the page rather than leave their
    // end out of view.
    wrapped_label(app.ffmpeg_text);
    ImGui::Separator();
    label("硬件加速探测");
    wrapped_label(caps_summary(app.encoder_caps));
    ImGui::Separator();
    wrapped_checkbox("启用 HEVC 输出（bili-4k-hevc）", app.hevc_enabled);
    // The warning stays while the box is ticked: the status line's notice is
    // replaced by the next action, this label is not.
    if (app.hevc_enabled) {
        ImGui::PushStyleColor(ImGuiCol_Text, kYellow);
        wrapped_label("HEVC 涉及专利池，商用分发请自行确认权利");
        ImGui::PopStyleColor();
    }
    ImGui::Separator();
    label("关于");
    label("Halvex·Korvel " KORVEL_VERSION_TEXT);
    wrapped_label(kAboutText);
}

}  // namespace korvel
