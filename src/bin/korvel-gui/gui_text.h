#pragma once
// The labels that the window draws from data (file names, paths, messages,
// preset texts): each asks the font atlas for the characters it lacks
// (glyph_demand.h) before the toolkit draws it. The program's own fixed texts
// are in the atlas from the start.

#include <string_view>

namespace korvel {

// A plain label.
void label(std::string_view text);

// A label on the text line of the buttons beside it.
void frame_label(std::string_view text);

}  // namespace korvel
