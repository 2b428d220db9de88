#include "bin/korvel-gui/fonts.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include "bin/korvel-gui/glyph_demand.h"

// Defined in the generated assembler file that embeds the font files.
extern "C" {
extern const unsigned char korvel_cjk_font[];
extern const unsigned char korvel_cjk_font_end[];
extern const unsigned char korvel_symbol_font[];
extern const unsigned char korvel_symbol_font_end[];
}

namespace korvel {

namespace {

constexpr float kBodySize = 16.0f;
constexpr float kHeadingSize = 22.0f;

// The symbols that the body font takes from DejaVu where the CJK face has
// none; the first font of a merged set wins, so only gaps are filled.
const ImWchar kSymbolRanges[] = {
    0x2000, 0x206F,  // general punctuation
    0x2190, 0x21FF,  // arrows
    0x2500, 0x27BF,  // box drawing, geometric shapes, symbols, dingbats
    0xFFFD, 0xFFFD,  // replacement character, shown for undecodable paths
    0,
};

void add_program_chars(ImFontGlyphRangesBuilder& builder) {
    for (char16_t c : program_text_chars()) builder.AddChar(static_cast<ImWchar>(c));
}

void add_asked(ImFontGlyphRangesBuilder& builder, const GlyphDemand& demand) {
    for (ImWchar c : demand.asked()) builder.AddChar(c);
}

}  // namespace

// The glyph ranges of one atlas. Its configs point at them, so they live as
// long as the atlas.
struct GlyphRanges {
    ImVector<ImWchar> body;     // common simplified Chinese + program texts + asked
    ImVector<ImWchar> symbols;  // the symbol ranges + asked
    ImVector<ImWchar> program;  // Latin-1 + program texts
};

namespace {

// Characters asked for go to both fonts of the body: the CJK face draws those
// it has, DejaVu those it lacks. On the GUI thread, which reads the demand.
void glyph_ranges(const GlyphDemand& demand, GlyphRanges& set) {
    ImFontAtlas atlas;  // the toolkit's tables of the common sets
    set.body.clear();
    set.symbols.clear();
    set.program.clear();
    ImFontGlyphRangesBuilder body;
    body.AddRanges(atlas.GetGlyphRangesChineseSimplifiedCommon());
    add_program_chars(body);
    add_asked(body, demand);
    body.BuildRanges(&set.body);
    ImFontGlyphRangesBuilder symbols;
    symbols.AddRanges(kSymbolRanges);
    add_asked(symbols, demand);
    symbols.BuildRanges(&set.symbols);
    ImFontGlyphRangesBuilder program;
    program.AddRanges(atlas.GetGlyphRangesDefault());
    add_program_chars(program);
    program.BuildRanges(&set.program);
}

ImFontConfig embedded(std::span<const unsigned char> data, int face, bool merge) {
    ImFontConfig cfg;
    cfg.FontData = const_cast<unsigned char*>(data.data());
    cfg.FontDataSize = static_cast<int>(data.size());
    cfg.FontNo = face;
    cfg.MergeMode = merge;
    return cfg;
}

// This atlas version copies font data that it does not own into a buffer of
// its own as the font is added (19 MB for each use of the CJK face, a copy
// and its page faults on every build), and frees data that it owns. Added as
// owned, the embedded bytes are not copied; the stored config then says they
// are not owned, so that the atlas never frees them.
ImFont* add_embedded(ImFontAtlas& atlas, ImFontConfig cfg) {
    const void* bytes = cfg.FontData;
    cfg.FontDataOwnedByAtlas = true;
    ImFont* font = atlas.AddFont(&cfg);
    ImFontConfig& stored = atlas.ConfigData.back();
    if (stored.FontData != bytes) ImGui::MemFree(stored.FontData);  // a copy after all
    stored.FontData = const_cast<void*>(bytes);
    stored.FontDataOwnedByAtlas = false;
    return font;
}

ImFont* add_cjk(ImFontAtlas& atlas, float size, const ImWchar* glyphs, bool merge, const char* name) {
    ImFontConfig cfg = embedded(cjk_font_data(), kCjkFontFace, merge);
    cfg.SizePixels = size;
    cfg.GlyphRanges = glyphs;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name);
    return add_embedded(atlas, cfg);
}

// A face's heights in its own units: of the line (ascent less descent), of
// "x" and of "H" as their outlines reach.
struct FaceHeights {
    float line = 0, x = 0, cap = 0;
};

bool measure(std::span<const unsigned char> data, int face, FaceHeights& out) {
    stbtt_fontinfo info;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), face);
    if (offset < 0 || !stbtt_InitFont(&info, data.data(), offset)) return false;
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    int x0 = 0, y0 = 0, x1 = 0, x_top = 0, h_top = 0;
    if (!stbtt_GetCodepointBox(&info, 'x', &x0, &y0, &x1, &x_top)) return false;
    if (!stbtt_GetCodepointBox(&info, 'H', &x0, &y0, &x1, &h_top)) return false;
    out = {static_cast<float>(ascent - descent), static_cast<float>(x_top), static_cast<float>(h_top)};
    return out.line > 0 && out.x > 0 && out.cap > 0;
}

// The symbol face is drawn beside the CJK face at the letter size of the CJK
// face: a size is a line height, and DejaVu's letters are about a quarter
// larger than the CJK face's on a line of the same height. This is the ratio
// of the sizes at which both faces' letters have the same x-height and cap
// height (the geometric mean of the two ratios, which differ by about 1 %).
float symbol_size(float cjk_size) {
    static const float ratio = [] {
        FaceHeights cjk, sym;
        if (!measure(cjk_font_data(), kCjkFontFace, cjk) || !measure(symbol_font_data(), 0, sym)) return 1.0f;
        const float letters = std::sqrt((cjk.x / sym.x) * (cjk.cap / sym.cap));
        return letters * sym.line / cjk.line;
    }();
    return cjk_size * ratio;
}

void merge_symbols(ImFontAtlas& atlas, float cjk_size, const ImWchar* glyphs) {
    ImFontConfig cfg = embedded(symbol_font_data(), 0, true);
    cfg.SizePixels = symbol_size(cjk_size);
    cfg.GlyphRanges = glyphs;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s", "symbols");
    add_embedded(atlas, cfg);
}

GuiFonts add_fonts(ImFontAtlas& atlas, const GlyphRanges& r) {
    // The texture as high as its glyphs need, not the next power of two: the
    // atlas grows a few rows at a time.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    GuiFonts fonts;

    // Proportional text: "cjk" first (Latin letters included), symbols behind.
    fonts.body = add_cjk(atlas, kBodySize, r.body.Data, false, "cjk");
    merge_symbols(atlas, kBodySize, r.symbols.Data);

    // The heading style shows only the program's own texts.
    fonts.heading = add_cjk(atlas, kHeadingSize, r.program.Data, false, "cjk heading");
    merge_symbols(atlas, kHeadingSize, kSymbolRanges);

    // Monospace: the toolkit's own font, with "cjk" as its last fallback.
    fonts.mono = atlas.AddFontDefault();
    add_cjk(atlas, 13.0f, r.program.Data, true, "cjk mono");

    return fonts;
}

}  // namespace

std::span<const unsigned char> cjk_font_data() {
    return {korvel_cjk_font, static_cast<std::size_t>(korvel_cjk_font_end - korvel_cjk_font)};
}

std::span<const unsigned char> symbol_font_data() {
    return {korvel_symbol_font, static_cast<std::size_t>(korvel_symbol_font_end - korvel_symbol_font)};
}

namespace {

// The fonts of a first atlas, with ranges that `demand` then holds.
GuiFonts install(ImFontAtlas& atlas, GlyphDemand& demand, GlyphRanges& set) {
    glyph_ranges(demand, set);
    demand.hold(set.body.Data);
    demand.hold(set.symbols.Data);
    return add_fonts(atlas, set);
}

}  // namespace

// One build of the window's atlas, from the GUI thread's glyph ranges to an
// atlas ready to be put in place (with its texture, or its pixels for the
// upload); the atlas in place keeps its ranges in one of these without an
// atlas of its own.
struct WindowFonts::Build {
    GlyphRanges ranges;
    ImFontAtlas* atlas = nullptr;  // made by the toolkit's allocator: the context frees it once in place
    GuiFonts fonts;
    bool built = false;
    std::atomic<bool> ended{false};  // set by the building thread when it is done with the atlas

    ~Build() {
        if (atlas) IM_DELETE(atlas);
    }
};

WindowFonts::WindowFonts(GlyphDemand& demand, std::function<void()> ready,
                         std::function<void(ImFontAtlas&)> prepare)
    : demand_(demand), ready_(std::move(ready)), prepare_(std::move(prepare)), in_place_(std::make_unique<Build>()) {
    fonts_ = install(*ImGui::GetIO().Fonts, demand_, in_place_->ranges);
    demand_.built();
}

WindowFonts::~WindowFonts() {
    if (thread_.joinable()) thread_.join();
}

bool WindowFonts::take_grown() {
    if (!build_ || !build_->ended.load(std::memory_order_acquire)) return false;
    thread_.join();  // all it has left is the wake-up call
    std::unique_ptr<Build> done = std::move(build_);
    if (!done->built) {
        if (++failed_ == 1) demand_.build_failed();
        return false;
    }
    failed_ = 0;
    ImGuiIO& io = ImGui::GetIO();
    IM_ASSERT(GImGui->FontAtlasOwnedByContext);
    IM_DELETE(io.Fonts);
    io.Fonts = std::exchange(done->atlas, nullptr);
    fonts_ = done->fonts;
    in_place_ = std::move(done);
    return true;
}

void WindowFonts::grow() {
    if (build_ || !demand_.wanted()) return;
    build_ = std::make_unique<Build>();
    glyph_ranges(demand_, build_->ranges);
    demand_.built();
    build_->atlas = IM_NEW(ImFontAtlas)();
    const ImFontAtlas& in_place = *ImGui::GetIO().Fonts;
    build_->atlas->FontBuilderIO = in_place.FontBuilderIO;
    build_->atlas->FontBuilderFlags = in_place.FontBuilderFlags;
    thread_ = std::thread([build = build_.get(), ready = ready_, prepare = prepare_] {
        build->fonts = add_fonts(*build->atlas, build->ranges);
        const bool built = build->atlas->Build();
        build->built = built;
        if (built && prepare) {
            prepare(*build->atlas);
        } else if (built) {
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            build->atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
        }
        build->ended.store(true, std::memory_order_release);
        // A failed build has nothing to show: the next frame, when it comes,
        // takes in the failure and begins the next build, if any is wanted.
        if (ready && built) ready();
    });
}

}  // namespace korvel
