#include "platform/utf8.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace korvel {

namespace {

// Length of the well-formed sequence starting at `i`, or the length of its
// maximal ill-formed prefix as a negative number (0 when it is cut short by
// the end of the text).
struct Step {
    std::size_t len;
    bool ok;
    bool truncated;
};

Step step_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {1, true, false};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false, false};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {k, false, true};
        const unsigned char n = b(i + k);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (n < l || n > h) return {k, false, false};
    }
    return {need + 1, true, false};
}

}  // namespace

std::string Utf8Fault::describe() const {
    if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

namespace {

// Checks the characters that start from `i` (a character boundary) up to
// `stop`, the last of them read to its end: the first fault, or nothing with
// `i` moved to the boundary where the check stopped.
std::optional<Utf8Fault> check_characters(std::string_view bytes, std::size_t& i, std::size_t stop) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto tail = [p](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
    // Three-byte characters whose second byte may be any continuation byte
    // (all but those led by E0 and ED) need only their top bits looked at;
    // Chinese text is made of runs of them.
    const auto plain_three = [p](std::size_t k) {
        const std::uint32_t v = p[k] | (std::uint32_t{p[k + 1]} << 8) | (std::uint32_t{p[k + 2]} << 16);
        return (v & 0xC0C0F0u) == 0x8080E0u && p[k] != 0xE0 && p[k] != 0xED;
    };
    while (i < stop) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= stop) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080u) break;
            i += 8;
        }
        if (i >= stop) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (i + 3 <= stop && plain_three(i)) {
            i += 3;
            while (i + 3 <= stop && plain_three(i)) i += 3;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF && i + 1 < stop && tail(i + 1)) {
            i += 2;
            continue;
        }
        const Step st = step_at(bytes, i);
        if (!st.ok) {
            Utf8Fault f;
            f.valid_up_to = i;
            if (!st.truncated) f.error_len = st.len;
            return f;
        }
        i += st.len;
    }
    return std::nullopt;
}

#if defined(__SSE2__)
// Whether the 16 bytes at `p` (a character boundary) are ASCII, two-byte
// characters and three-byte characters not led by E0 or ED, the last one
// possibly going on past them; if so, how many bytes of whole characters
// they hold.
std::optional<std::size_t> plain_block(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int high = _mm_movemask_epi8(v);
    if (high == 0) return 16;
    // The byte classes, compared as signed bytes: continuation 80..BF,
    // two-byte leads C2..DF, three-byte leads E0..EF without E0 and ED.
    const auto below = [&v](int limit) { return _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(limit))); };
    const auto above = [&v](int limit) { return _mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(limit))); };
    const auto equal = [&v](int value) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value))); };
    const int tails = _mm_movemask_epi8(below(0xC0));
    const int leads2 = _mm_movemask_epi8(_mm_and_si128(above(0xC1), below(0xE0)));
    const int leads3 = _mm_movemask_epi8(
        _mm_andnot_si128(_mm_or_si128(equal(0xE0), equal(0xED)), _mm_and_si128(above(0xDF), below(0xF0))));
    if ((high & ~(tails | leads2 | leads3)) != 0) return std::nullopt;
    // Each lead wants its continuation bytes right after it, and nothing
    // else is one; those of a character cut by the block's end come next.
    if (tails != ((((leads2 | leads3) << 1) | (leads3 << 2)) & 0xFFFF)) return std::nullopt;
    if ((leads2 | leads3) & 0x8000) return 15;
    if (leads3 & 0x4000) return 14;
    return 16;
}
#endif

}  // namespace

std::optional<Utf8Fault> utf8_fault(std::string_view bytes) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they hold only what needs no range check
    // of its bytes, most stored texts (ASCII, Chinese); byte by byte for a
    // block that holds anything else.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    while (i + 16 <= bytes.size()) {
        if (const std::optional<std::size_t> whole = plain_block(p + i)) {
            i += *whole;
        } else if (auto fault = check_characters(bytes, i, i + 16)) {
            return fault;
        }
    }
#endif
    return check_characters(bytes, i, bytes.size());
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Step st = step_at(bytes, i);
        if (st.ok) {
            out.append(bytes.substr(i, st.len));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += st.len;
    }
    return out;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == chars) return i;
            ++seen;
        }
    }
    return text.size();
}

char32_t utf8_next(std::string_view text, std::size_t& pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    ++pos;
    for (int k = 0; k < extra && pos < text.size(); ++k, ++pos)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos]) & 0x3F);
    return cp;
}

void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

std::string escape_control_chars(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        if (is_control_char(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            utf8_append(out, c);
        }
    }
    return out;
}

void append_padded_right(std::string& out, std::string_view text, std::size_t width) {
    const std::size_t n = utf8_length(text);
    out.append(text);
    if (n < width) out.append(width - n, ' ');
}

void append_padded_left(std::string& out, std::string_view text, std::size_t width) {
    const std::size_t n = utf8_length(text);
    if (n < width) out.append(width - n, ' ');
    out.append(text);
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out;
    append_padded_right(out, text, width);
    return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
    std::string out;
    append_padded_left(out, text, width);
    return out;
}

}  // namespace korvel
