#pragma once
// UTF-8 checks and conversions shared by every module.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Where a byte string stops being UTF-8: `valid_up_to` bytes are well formed;
// `error_len` is the length of the bad sequence that follows, or absent when
// the text ends in the middle of a sequence.
struct Utf8Fault {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;
    std::string describe() const;
};

std::optional<Utf8Fault> utf8_fault(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !utf8_fault(bytes).has_value(); }

// Replaces every ill-formed sequence by U+FFFD (maximal subparts).
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values of a valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Byte offset of the first `chars` characters of a valid UTF-8 text (the whole
// length when it has fewer).
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars);

// Decodes one scalar value at `pos` of a valid UTF-8 text and moves `pos` on.
char32_t utf8_next(std::string_view text, std::size_t& pos);
void utf8_append(std::string& out, char32_t cp);

// A Unicode control character (general category Cc).
bool is_control_char(char32_t c);

// A valid UTF-8 text as it may be shown in a message: every control
// character written as "\u{hex}".
std::string escape_control_chars(std::string_view text);

// Pads with spaces to `width` characters (counted as scalar values, not
// display columns); a longer text is returned whole.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);
// The same, appended to `out`.
void append_padded_right(std::string& out, std::string_view text, std::size_t width);
void append_padded_left(std::string& out, std::string_view text, std::size_t width);

}  // namespace korvel
