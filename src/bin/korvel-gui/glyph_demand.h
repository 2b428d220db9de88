#pragma once
// The characters that the window's texts ask of the font atlas. The atlas is
// built with a common set and the program's own texts; a text that holds a
// character beyond them asks for it, and an atlas with it is built while the
// frames go on (WindowFonts, fonts.h), so every character that the fonts have
// is drawn, while the atlas holds only the characters in use.

#include <string_view>
#include <vector>

#include <imgui.h>

namespace korvel {

class GlyphDemand {
public:
    // Takes the characters of `ranges` (pairs of first and last, ended by 0)
    // as held by the atlas.
    void hold(const ImWchar* ranges);

    // Asks for every character of `text` (UTF-8) that is not held yet; from
    // then on it counts as held. Characters beyond the toolkit's 16-bit range
    // cannot be held and are not asked for.
    void note(std::string_view text);

    // Whether characters were asked for since an atlas was last built, or
    // begun, with every character asked for, or build_failed() came since.
    bool wanted() const { return wanted_; }
    // An atlas is built, or being built, with every character asked for so far.
    void built() { wanted_ = false; }
    // The build begun last did not succeed, and is to be tried once more:
    // every character asked for is wanted again, for the next build. The
    // window's fonts say so only for the first build to fail after an atlas
    // was put in place; a build that fails after it leaves wanted only the
    // characters asked for since it was begun (WindowFonts, fonts.h).
    void build_failed() { wanted_ = true; }

    // Every character asked for so far, for the atlas's glyph ranges.
    const std::vector<ImWchar>& asked() const { return asked_; }

private:
    ImFontGlyphRangesBuilder held_;
    std::vector<ImWchar> asked_;
    bool wanted_ = false;
};

// The demand of the window's one atlas; used on the GUI thread only.
GlyphDemand& window_glyphs();

}  // namespace korvel
