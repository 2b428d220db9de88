/*
 * Tests for Unicode white space on the raw UTF-8 bytes without decoding them, so invalid bytes
 * simply count as non-space; trimming and word splitting are built on that one test. read_decimal
 * checks ffmpeg's number grammar by hand and then lets from_chars do the conversion. On overflow
 * or underflow it uses a decimal exponent tracked on the side to choose infinity or zero.
 */
#include "ffmpeg/ffmpeg_text.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace korvel {

namespace {

unsigned char byte_at(std::string_view text, std::size_t pos) { return static_cast<unsigned char>(text[pos]); }

// Length of a white-space character that ends just before `end`, or 0.
std::size_t space_length_before(std::string_view text, std::size_t end) {
    // White-space characters are 1, 2 or 3 bytes long, so the three possible starts before end are
    // tried, shortest first. Example: text ending in C2 A0 fails at len 1, because A0 alone is not
    // space, and matches at len 2.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_length_at(text, end - len) == len) return len;
    return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    // Only ASCII letters are folded, so lower_word must already be lower case.
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

}  // namespace

std::size_t space_length_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const std::size_t left = text.size() - pos;
    const unsigned char b0 = byte_at(text, pos);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    // A 0xC2 followed by any byte other than 0x85 or 0xA0 is not space.
    if (b0 == 0xC2 && left >= 2) {
        const unsigned char b1 = byte_at(text, pos + 1);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    // Every remaining space character is three bytes long, so fewer than three bytes left cannot
    // hold one.
    if (left < 3) return 0;
    const unsigned char b1 = byte_at(text, pos + 1);
    const unsigned char b2 = byte_at(text, pos + 2);
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    }
    if (b0 == 0xE2 && b1 == 0x81) return b2 == 0x9F ? 3 : 0;    // U+205F
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

std::string_view trim_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (std::size_t n = space_length_at(text, pos)) pos += n;
    return text.substr(pos);
}

std::string_view trim_space(std::string_view text) {
    text = trim_space_start(text);
    std::size_t end = text.size();
    while (std::size_t n = space_length_before(text, end)) end -= n;
    return text.substr(0, end);
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (std::size_t n = space_length_at(text, pos)) pos += n;
        if (pos >= text.size()) break;
        const std::size_t start = pos;
        while (pos < text.size() && space_length_at(text, pos) == 0) ++pos;
        words.push_back(text.substr(start, pos - start));
    }
    return words;
}

std::optional<double> read_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(text, "nan")) return sign * std::numeric_limits<double>::quiet_NaN();

    // Beside the grammar, the power of ten of the first digit that is not 0,
    // for a number beyond the range of a double: it says which end it is at.
    constexpr std::int64_t kExponentCap = 1'000'000'000'000;
    std::size_t i = 0;
    std::size_t digits = 0;
    std::int64_t power = 0;
    bool nonzero = false;
    std::int64_t whole_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (!nonzero && text[i] != '0') nonzero = true, power = -whole_digits;
        ++whole_digits, ++digits, ++i;
    }
    power += nonzero ? whole_digits - 1 : 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t place = 0;
        while (i < text.size() && is_digit(text[i])) {
            ++place;
            // Example: "0.003" finds its first nonzero digit at the third fractional place, giving
            // a power of -3 for 3e-3.
            if (!nonzero && text[i] != '0') nonzero = true, power = -place;
            ++digits, ++i;
        }
    }
    if (digits == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) {
            // Exponent digits stop adding up past the cap, so a huge exponent cannot overflow. Its
            // size only has to show which end of the range the number lies at.
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        if (negative_exponent) exponent = -exponent;
    }
    // Any byte left over, blanks included, rejects the text.
    if (i != text.size()) return std::nullopt;

    double value = 0;
    // The sign was already stripped above; from_chars needs that, since it rejects a leading plus.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc::result_out_of_range)
        return sign * (power + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return sign * value;
}

}  // namespace korvel
