#pragma once
// The fonts embedded in korvel-gui and their installation into the atlas.

#include <cstddef>
#include <span>
#include <string_view>

struct ImFont;
struct ImFontAtlas;

namespace korvel {

class GlyphDemand;

// Noto Sans CJK Regular, the whole collection file, kept in read-only data.
std::span<const unsigned char> cjk_font_data();
// Face of the collection that holds the simplified-Chinese design.
inline constexpr int kCjkFontFace = 2;

// DejaVu Sans, for the letters and symbols that the CJK face lacks (most of
// Latin Extended-A, "✗"), drawn at the CJK face's letter size.
std::span<const unsigned char> symbol_font_data();

// Every non-ASCII character of the program's own sources (gathered at build
// time), so that each of the window's texts has its glyphs in the atlas.
std::u16string_view program_text_chars();

struct GuiFonts {
    ImFont* body = nullptr;     // proportional text: the CJK face first
    ImFont* heading = nullptr;  // the heading text style
    ImFont* mono = nullptr;     // monospace: the toolkit's font, CJK last
};

// Adds the window's fonts to `atlas` (body first, so it is the default font).
// The body font holds the common simplified-Chinese set, the program's texts
// and every character that `demand` was asked for; the demand takes them all
// as held. The font bytes stay owned by the program. Call before the atlas is
// built.
GuiFonts install_fonts(ImFontAtlas& atlas, GlyphDemand& demand);

// Between frames: when texts have asked for characters since the atlas was
// built, builds it again with them and gives the new fonts. True when the
// atlas changed, so that its texture is to be uploaded again.
bool grow_fonts(ImFontAtlas& atlas, GuiFonts& fonts, GlyphDemand& demand);

}  // namespace korvel
