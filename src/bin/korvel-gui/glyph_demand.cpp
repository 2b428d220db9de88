/*
 * Tracks which characters the font atlas holds and collects new ones from UTF-8 texts, flagging
 * that a rebuild is wanted; hold seeds the held set from glyph ranges.
 */
#include "bin/korvel-gui/glyph_demand.h"

#include <imgui_internal.h>

namespace korvel {

void GlyphDemand::hold(const ImWchar* ranges) {
    for (; ranges[0]; ranges += 2)
        for (unsigned c = ranges[0]; c <= ranges[1]; ++c) held_.AddChar(static_cast<ImWchar>(c));
}

void GlyphDemand::note(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Printable ASCII is always held; only longer sequences are decoded.
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        unsigned int c = 0;
        const int len = ImTextCharFromUtf8(&c, p, end);
        // Steps at least one byte, so a zero length cannot stall the loop.
        p += len > 0 ? len : 1;
        if (c > IM_UNICODE_CODEPOINT_MAX) continue;
        const auto wc = static_cast<ImWchar>(c);
        // Each character is asked for at most once.
        if (held_.GetBit(wc)) continue;
        held_.AddChar(wc);
        asked_.push_back(wc);
        wanted_ = true;
    }
}

GlyphDemand& window_glyphs() {
    static GlyphDemand demand;
    return demand;
}

}  // namespace korvel
