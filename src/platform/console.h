#pragma once
// Console output. Every call writes its text whole and flushes it at once,
// because two threads print and the looping commands are ended from outside.

#include <string_view>

namespace korvel {

// Writes `line` and a line feed.
void print_line(std::string_view line);

// Writes `text` as it is (used for the live progress line).
void print_text(std::string_view text);

}  // namespace korvel
