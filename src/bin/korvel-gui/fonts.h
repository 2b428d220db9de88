#pragma once
// The fonts embedded in korvel-gui and their installation into the atlas.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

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

// The window's fonts and the growth of their atlas. A frame whose texts ask
// for characters that the atlas lacks draws them with the fallback glyph;
// after it, an atlas that holds them is built on a thread of its own while
// the frames go on, and the first frame after that build has ended draws
// with it. A build that fails is begun once more, by the frame after it (the
// next one may succeed: memory was short, say). When that one fails too, a
// build is begun only for characters that no build has been asked for yet,
// and its failure is not tried again: an atlas that cannot be built is not
// built again every frame, each a full build on its thread. An atlas put in
// place ends this, so the next build that fails is tried once more again.
// Used on the GUI thread; destroy it before the toolkit's context (the
// building thread allocates through the toolkit, which counts in it).
//
// Each atlas holds the window's fonts, body first, so that it is the default
// font. The body font holds the common simplified-Chinese set, the program's
// texts and every character that the demand was asked for. The font bytes
// stay owned by the program.
class WindowFonts {
public:
    // Installs the fonts into the current context's atlas, which is then to
    // be built (its texture uploaded); the demand takes their characters as
    // held. A grown atlas is built by the builder of the atlas in place.
    // `ready` runs on the building thread when a grown atlas waits to be
    // taken in, to wake the event loop. `prepare` runs there before, on the
    // atlas just built and not yet in use, to make its texture; without it,
    // the building thread converts the pixels to the texture's RGBA form, so
    // that the upload only copies.
    WindowFonts(GlyphDemand& demand, std::function<void()> ready,
                std::function<void(ImFontAtlas&)> prepare = {});
    ~WindowFonts();  // waits for a build that runs
    WindowFonts(const WindowFonts&) = delete;
    WindowFonts& operator=(const WindowFonts&) = delete;

    const GuiFonts& fonts() const { return fonts_; }

    // Between frames: puts an atlas whose build has ended in place of the
    // context's atlas. True when it did, so that the texture is to be
    // changed (the atlas holds its texture or its pixels, see `prepare`);
    // false too when the build failed, which then leaves its characters
    // wanted only if it is the first to fail since an atlas was put in place.
    bool take_grown();
    // After a frame: when texts have asked for characters that no atlas
    // built or being built holds, or the build that failed is to be tried
    // once more, starts a build with every character asked so far, unless
    // one runs: then the frame after it has been taken in starts the next.
    void grow();
    // Whether a build runs or has ended and waits to be taken in.
    bool growing() const { return static_cast<bool>(build_); }

private:
    struct Build;
    GlyphDemand& demand_;
    std::function<void()> ready_;
    std::function<void(ImFontAtlas&)> prepare_;
    GuiFonts fonts_;
    std::unique_ptr<Build> in_place_;  // the glyph ranges of the atlas in place
    std::unique_ptr<Build> build_;     // the build that runs or waits
    int failed_ = 0;                   // builds that failed since an atlas was put in place
    std::thread thread_;
};

}  // namespace korvel
