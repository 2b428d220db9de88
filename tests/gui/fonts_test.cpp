#include "bin/korvel-gui/fonts.h"

#include "bin/korvel-gui/glyph_demand.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace korvel {
namespace {

// Builds the real atlas (no window needed) and checks that each character of
// the program's texts has a glyph of its own, so nothing shows as "?".
class FontAtlas : public ::testing::Test {
protected:
    void SetUp() override {
        fonts_ = install_fonts(atlas_, demand_);
        ASSERT_TRUE(atlas_.Build());
    }
    ImFontAtlas atlas_;
    GlyphDemand demand_;
    GuiFonts fonts_;
};

std::string utf8(char16_t c) {
    std::string s;
    if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
}

TEST_F(FontAtlas, EveryProgramCharacterHasAGlyph) {
    ASSERT_NE(fonts_.body, nullptr);
    EXPECT_EQ(atlas_.Fonts[0], fonts_.body);  // the default font
    // The texts the window itself shows, checked whatever the scan found.
    std::u16string must = u"Halvex·Korvel离线转码中枢▶开始■停止队列运行中已停止就绪当前无任务在跑→预设监听文件夹设置/关于✗✓";
    must += program_text_chars();
    for (ImWchar c = 0x20; c < 0x7F; ++c) must += static_cast<char16_t>(c);
    ASSERT_GT(program_text_chars().size(), 0u);
    std::string missing;
    for (char16_t c : must) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
        if (!fonts_.body->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing += utf8(c) + " ";
    }
    for (char16_t c : program_text_chars())
        if (!fonts_.heading->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing += "(heading)" + utf8(c) + " ";
    EXPECT_EQ(missing, "");
}

TEST_F(FontAtlas, FontBytesStayWithTheProgram) {
    auto inside = [](const void* p, std::span<const unsigned char> data) {
        auto b = static_cast<const unsigned char*>(p);
        return b >= data.data() && b < data.data() + data.size();
    };
    int embedded = 0;
    for (const ImFontConfig& cfg : atlas_.ConfigData) {
        if (!inside(cfg.FontData, cjk_font_data()) && !inside(cfg.FontData, symbol_font_data())) continue;
        ++embedded;
        EXPECT_FALSE(cfg.FontDataOwnedByAtlas) << cfg.Name;
    }
    EXPECT_GE(embedded, 4);
    // The whole collection is embedded and the simplified-Chinese face is used.
    ASSERT_GT(cjk_font_data().size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cjk_font_data().data()), 4), "ttcf");
    EXPECT_EQ(atlas_.ConfigData[0].FontNo, kCjkFontFace);
    // Common simplified characters beyond the program's own texts render too.
    for (char16_t c : std::u16string(u"的是我们这个说"))
        EXPECT_NE(fonts_.body->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
}

}  // namespace
}  // namespace korvel
