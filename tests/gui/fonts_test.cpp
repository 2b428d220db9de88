#include "bin/korvel-gui/fonts.h"

#include "bin/korvel-gui/glyph_demand.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "support/background.h"

namespace korvel {
namespace {

// The window's fonts as the program installs them, in a toolkit context of
// their own (no window needed).
class InstalledFonts {
public:
    explicit InstalledFonts(GlyphDemand& demand) : fonts_(demand, [] {}) {}
    WindowFonts& fonts() { return fonts_; }
    ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }

private:
    struct Context {
        ImGuiContext* context = ImGui::CreateContext();
        ~Context() { ImGui::DestroyContext(context); }
    } context_;  // outlives the fonts
    WindowFonts fonts_;
};

// Builds the real atlas and checks that each character of the program's
// texts has a glyph of its own, so nothing shows as "?".
class FontAtlas : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(atlas_.Build()); }
    GlyphDemand demand_;
    InstalledFonts installed_{demand_};
    ImFontAtlas& atlas_ = installed_.atlas();
    const GuiFonts& fonts_ = installed_.fonts().fonts();
};

std::string utf8(char16_t c) {
    std::string s;
    if (c < 0x80) return std::string(1, static_cast<char>(c));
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

// Where a glyph's ink lies as the atlas draws it: its top and bottom edge in
// pixels below the line's top, to a fraction of a pixel (the coverage of its
// first and last row).
struct Ink {
    float top = 0, bottom = 0;
    float height() const { return bottom - top; }
};

Ink ink_of(const ImFontGlyph& g, const unsigned char* pixels, int width, int height) {
    const int x0 = static_cast<int>(std::lround(g.U0 * static_cast<float>(width)));
    const int x1 = static_cast<int>(std::lround(g.U1 * static_cast<float>(width)));
    const int y0 = static_cast<int>(std::lround(g.V0 * static_cast<float>(height)));
    const int y1 = static_cast<int>(std::lround(g.V1 * static_cast<float>(height)));
    std::vector<float> rows;
    for (int y = y0; y < y1; ++y) {
        int most = 0;
        for (int x = x0; x < x1; ++x) most = std::max<int>(most, pixels[y * width + x]);
        rows.push_back(static_cast<float>(most) / 255.0f);
    }
    std::size_t first = 0, last = rows.size();
    while (first < rows.size() && rows[first] == 0) ++first;
    while (last > first && rows[last - 1] == 0) --last;
    if (first == last) return {};
    return {g.Y0 + static_cast<float>(first) + 1.0f - rows[first], g.Y0 + static_cast<float>(last - 1) + rows[last - 1]};
}

// Letters that the CJK face lacks (most of Latin Extended-A, "✗") come from
// the fallback face. Beside the CJK face's own they stand on its baseline at
// its x-height and cap height, so one word does not mix two sizes.
TEST(FontSizes, FallbackLettersHaveTheLetterSizeOfTheCjkFace) {
    GlyphDemand demand;
    demand.note("ĄĆČĘĞİıŁŃŐŚŞŠŢŰŹŻŽąćčęğłńőśşšţűźżž ĸĦŦ");
    InstalledFonts installed(demand);
    const GuiFonts& fonts = installed.fonts().fonts();
    ImFontAtlas& atlas = installed.atlas();
    ASSERT_TRUE(atlas.Build());
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    const struct {
        char16_t cjk, fallback;
        const char* what;
    } pairs[] = {
        {u'x', u'ĸ', "x-height"},     {u'H', u'Ħ', "cap height"}, {u'L', u'Ł', "cap height"},
        {u'T', u'Ŧ', "cap height"},   {u'✓', u'✗', "check marks"},
    };
    for (const auto& pair : pairs) {
        const ImFontGlyph* a = fonts.body->FindGlyphNoFallback(pair.cjk);
        const ImFontGlyph* b = fonts.body->FindGlyphNoFallback(pair.fallback);
        ASSERT_TRUE(a && b) << utf8(pair.cjk) << utf8(pair.fallback);
        const Ink ia = ink_of(*a, pixels, width, height);
        const Ink ib = ink_of(*b, pixels, width, height);
        const std::string seen = utf8(pair.cjk) + " " + std::to_string(ia.height()) + " px against " +
                                 utf8(pair.fallback) + " " + std::to_string(ib.height()) + " px";
        EXPECT_GT(ia.height(), 4.0f) << seen;
        EXPECT_NEAR(ia.height(), ib.height(), 1.0f) << pair.what << ": " << seen;
        EXPECT_NEAR(ia.bottom, ib.bottom, 1.0f) << "baseline: " << seen;
    }
}

// The window's fonts growing their atlas, with a builder that fails each
// build and counts it. A grown atlas is built by the builder of the atlas in
// place: set on that atlas, the failing builder builds each grown atlas until
// one is put in place (which takes over the builder of the atlas before it).
class GrownAtlas : public ::testing::Test {
protected:
    static inline std::atomic<int> failures{0};
    static inline const ImFontBuilderIO failing{[](ImFontAtlas*) {
        ++failures;
        return false;
    }};
    void SetUp() override { failures = 0; }

    // Waits for the build that runs; whether it was put in place.
    bool taken() {
        bool grown = false;
        EXPECT_TRUE(test::wait_until(
            [&] {
                grown = fonts_.take_grown();
                return !fonts_.growing();
            },
            std::chrono::seconds(120)));
        return grown;
    }
    // A frame's end that begins a build, which fails.
    void fails() {
        fonts_.grow();
        ASSERT_TRUE(fonts_.growing());
        EXPECT_FALSE(taken());
    }
    // Frames' ends that begin no build.
    void begins_none() {
        for (int frame = 0; frame < 3; ++frame) {
            fonts_.grow();
            ASSERT_FALSE(fonts_.growing()) << "frame " << frame;
        }
    }

    GlyphDemand demand_;
    InstalledFonts installed_{demand_};
    WindowFonts& fonts_ = installed_.fonts();
};

// A grown atlas whose build fails leaves the characters it was begun for
// wanted: the next build holds them.
TEST_F(GrownAtlas, ABuildThatFailedIsBegunAgain) {
    const std::u16string text = u"한국어영상";
    for (char16_t c : text) ASSERT_EQ(fonts_.fonts().body->FindGlyphNoFallback(c), nullptr);
    demand_.note("한국어영상");

    installed_.atlas().FontBuilderIO = &failing;  // for the build begun now
    fonts_.grow();
    installed_.atlas().FontBuilderIO = nullptr;
    ASSERT_TRUE(fonts_.growing());
    EXPECT_FALSE(taken());
    EXPECT_EQ(failures.load(), 1);

    fonts_.grow();
    ASSERT_TRUE(fonts_.growing());
    EXPECT_TRUE(taken());
    for (char16_t c : text) EXPECT_NE(fonts_.fonts().body->FindGlyphNoFallback(c), nullptr) << static_cast<int>(c);
    EXPECT_EQ(failures.load(), 1);
}

// An atlas that cannot be built is tried once more; after that a build is
// begun only for characters that no build was asked for yet, and its failure
// is not tried again, so that the window does not build its atlas every frame.
TEST_F(GrownAtlas, ABuildThatFailsAgainWaitsForNewCharacters) {
    installed_.atlas().FontBuilderIO = &failing;
    demand_.note("한국어");
    fails();
    fails();  // the one retry
    EXPECT_EQ(failures.load(), 2);
    begins_none();
    EXPECT_FALSE(fonts_.take_grown());
    demand_.note("한국어");  // asked before: nothing new
    begins_none();
    EXPECT_EQ(failures.load(), 2);

    demand_.note("영상");
    fails();
    EXPECT_EQ(failures.load(), 3);
    begins_none();

    // Characters asked while a build runs are new to it: its failure leaves
    // them wanted.
    demand_.note("자막");
    fonts_.grow();
    ASSERT_TRUE(fonts_.growing());
    demand_.note("파일");
    EXPECT_FALSE(taken());
    fails();
    EXPECT_EQ(failures.load(), 5);
    begins_none();
    EXPECT_EQ(failures.load(), 5);
}

// After an atlas was put in place, a failed build is tried once more again.
TEST_F(GrownAtlas, ABuildThatSucceededAllowsTheNextRetry) {
    installed_.atlas().FontBuilderIO = &failing;
    demand_.note("한국어");
    fails();
    fails();
    installed_.atlas().FontBuilderIO = nullptr;
    demand_.note("영상");
    fonts_.grow();
    ASSERT_TRUE(fonts_.growing());
    ASSERT_TRUE(taken());

    installed_.atlas().FontBuilderIO = &failing;  // the atlas now in place
    demand_.note("자막");
    fails();
    fails();  // a retry once more
    EXPECT_EQ(failures.load(), 4);
    begins_none();
    EXPECT_EQ(failures.load(), 4);
}

}  // namespace
}  // namespace korvel
