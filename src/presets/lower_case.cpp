// Full Unicode lower-casing. The table holds every simple lower-case mapping
// of Unicode 14.0; the only full mapping that differs from the simple one
// (U+0130, capital I with dot above, to "i" and U+0307) is handled here.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/utf8.h"
#include "presets/preset_rules.h"

namespace korvel {

namespace {

struct LowerRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint32_t step;
};

constexpr LowerRun lower_runs[] = {
#include "presets/lower_case_table.inc"
};

char32_t lower_simple(char32_t c) {
    const auto* it = std::upper_bound(std::begin(lower_runs), std::end(lower_runs), c,
                                      [](char32_t v, const LowerRun& r) { return v < r.first; });
    if (it == std::begin(lower_runs)) return c;
    const LowerRun& r = *std::prev(it);
    if (c > r.last || (c - r.first) % r.step != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
            ++pos;
            continue;
        }
        // Decode one sequence; a byte that starts no valid sequence is kept.
        const std::size_t start = pos;
        const auto fault = utf8_fault(text.substr(start, std::min<std::size_t>(4, text.size() - start)));
        if (fault && fault->valid_up_to == 0) {
            out.push_back(text[pos]);
            ++pos;
            continue;
        }
        const char32_t c = utf8_next(text, pos);
        if (c == 0x0130) {
            out.push_back('i');
            utf8_append(out, 0x0307);
        } else {
            utf8_append(out, lower_simple(c));
        }
    }
    return out;
}

}  // namespace korvel
