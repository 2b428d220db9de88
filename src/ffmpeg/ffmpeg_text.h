#pragma once
// Text helpers of the engine: Unicode white space (the White_Space property)
// on texts that may hold bytes that are not UTF-8, which count as non-space.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel {

// Length in bytes of the white-space character that starts at `pos`, or 0.
std::size_t space_length_at(std::string_view text, std::size_t pos);

// The text without white space at either end.
std::string_view trim_space(std::string_view text);
std::string_view trim_space_start(std::string_view text);

// The words of a text, split at runs of white space; no empty words.
std::vector<std::string_view> split_words(std::string_view text);

// A decimal floating-point number as ffmpeg and ffprobe write them: an
// optional sign, digits with an optional point (at least one digit), an
// optional exponent, no blanks; or inf, infinity, nan in any letter case.
// A number beyond the range of a double gives the infinity of its sign, one
// too small for it the zero of its sign. Nothing for any other text.
std::optional<double> read_decimal(std::string_view text);

}  // namespace korvel
