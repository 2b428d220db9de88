#pragma once
// The labels that the window draws from data (file names, paths, messages,
// preset texts): each asks the font atlas for the characters it lacks
// (glyph_demand.h) before the toolkit draws it. The program's own fixed texts
// are in the atlas from the start.
//
// A label takes at most the width it is given, by default the room left on
// its line, and clips the text beyond it: a long text never widens the panel,
// scroll area or cell that holds it, so it never pushes what follows it out
// of view or into a sideways scroll.

#include <string_view>

namespace korvel {

// The width of a label given none: the room left on its line.
inline constexpr float kRoomLeft = -1.0f;

// A plain label.
void label(std::string_view text, float width = kRoomLeft);

// A label on the text line of the buttons beside it.
void frame_label(std::string_view text, float width = kRoomLeft);

// A label whose lines break at the right edge of what holds it.
void wrapped_label(std::string_view text);

// The width of a button showing `text`.
float button_width(std::string_view text);

}  // namespace korvel
