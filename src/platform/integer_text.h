#pragma once
// Whole decimal numbers in text: typed command words, and the values of
// ffmpeg's progress stream and ffprobe's report.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace korvel {

// An optional "+" (or "-" where `Int` is signed), then one or more ASCII
// digits and nothing else, within the range of `Int`; nothing for any other
// text.
template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
    static_assert(std::is_integral_v<Int>);
    const bool plus = text.starts_with('+');
    std::string_view digits = text;
    if (plus || (std::is_signed_v<Int> && text.starts_with('-'))) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a "-" (so that the most negative value fits) but no "+".
    const std::string_view number = plus ? digits : text;
    Int value{};
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace korvel
