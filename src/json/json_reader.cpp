/*
 * Reads JSON text through a single cursor pos_ over a string_view, pulling values as the caller
 * asks for them. Callers ask for the kind they expect (a string, a small unsigned number, a list,
 * a record). On a mismatch, the error describes the value actually met, e.g. invalid type: string
 * "x", expected u32. Every reader starts with peek_byte, which skips whitespace, and errors end in
 * " at line L column C". read_record accepts an object keyed by field name or an array in field
 * order, and skips unknown members with the iterative skip_value. read_value builds a whole
 * JsonValue tree under a depth limit, and parse_json also requires that nothing but whitespace
 * follows.
 */
#include "json/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "json/json_writer.h"
#include "platform/utf8.h"

namespace korvel {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte so that parse_hex4 can reject it.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A string value as it appears in a type error: in double quotes, quote and
// backslash escaped, control characters shown as escapes.
std::string quote_for_message(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string describe_number(const JsonNumber& n) {
    switch (n.form) {
        case JsonNumber::Form::Unsigned:
            return fmt::format("integer `{}`", n.u);
        case JsonNumber::Form::Signed:
            return fmt::format("integer `{}`", n.i);
        case JsonNumber::Form::Float:
            break;
    }
    // Reached only for the Float form, which breaks out of the switch.
    return fmt::format("floating point `{}`", json_float_text(n.f));
}

// Whether a validated number text whose value lies outside the range of a
// double is too large (rather than too small, which reads as zero).
bool too_large(std::string_view num) {
    // Counts the decimal exponent of the first significant digit and adds the written exponent.
    // For example, "1e309" gives 0 + 309 > 0, so it is too large. In "0.0001e-320" the first
    // non-zero digit is at fraction place 4, giving -4 - 320 < 0, so the value reads as zero.
    std::size_t i = num[0] == '-' ? 1 : 0;
    long long magnitude = 0;  // decimal exponent of the first significant digit
    bool found = false;
    std::size_t int_digits = 0;
    std::size_t first_nonzero = 0;
    for (; i < num.size() && is_digit(static_cast<unsigned char>(num[i])); ++i, ++int_digits) {
        if (!found && num[i] != '0') {
            found = true;
            first_nonzero = int_digits;
        }
    }
    // For "00123" this is 5 - 2 - 1 = 2, since the first non-zero digit sits in the hundreds
    // place.
    if (found) magnitude = static_cast<long long>(int_digits - first_nonzero) - 1;
    if (i < num.size() && num[i] == '.') {
        ++i;
        for (long long k = 1; i < num.size() && is_digit(static_cast<unsigned char>(num[i])); ++i, ++k) {
            if (!found && num[i] != '0') {
                found = true;
                magnitude = -k;
            }
        }
    }
    // All-zero digits have no significant digit and are never too large.
    if (!found) return false;
    long long exp = 0;
    if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
        ++i;
        bool neg = false;
        // The text was already validated by parse_number, so after 'e' a sign or digit follows.
        if (num[i] == '+' || num[i] == '-') neg = num[i++] == '-';
        for (; i < num.size(); ++i) {
            // The exponent stops growing at one billion, so a huge written exponent cannot
            // overflow long long while still reading as far beyond a double's range.
            if (exp < 1'000'000'000) exp = exp * 10 + (num[i] - '0');
        }
        if (neg) exp = -exp;
    }
    return magnitude + exp > 0;
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {}

std::string JsonReader::position_suffix(std::size_t consumed) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < consumed; ++k) {
        if (text_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return fmt::format(" at line {} column {}", line, consumed - line_start);
}

Failure<std::string> JsonReader::fault_at(std::size_t index, std::string_view message) const {
    // Using index + 1 makes the column name the byte at `index` itself, clamped so it never runs
    // past the text.
    return fail(std::string(message) + position_suffix(std::min(text_.size(), index + 1)));
}

// The position is the cursor, i.e. just after the last byte consumed, such as the end of a value
// whose type or range was wrong.
Failure<std::string> JsonReader::record_error(std::string_view message) const {
    return fail(std::string(message) + position_suffix(pos_));
}

// Same text as record_error, but returned as a plain string for callers that build their own
// failure.
std::string JsonReader::at_last_byte(std::string_view message) const {
    return std::string(message) + position_suffix(pos_);
}

// Moves pos_ past spaces, tabs, LFs and CRs only, never past the byte it returns, so repeated
// calls stay at the same byte.
std::optional<unsigned char> JsonReader::peek_byte() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
    }
    return std::nullopt;
}

Status JsonReader::finish() {
    if (peek_byte()) return syntax_error("trailing characters");
    return {};
}

// Decides from the first byte only, consuming nothing but whitespace. A malformed value such as
// "nul" still reads as Null here and fails only when it is read.
Result<JsonKind> JsonReader::peek_kind() {
    const auto b = peek_byte();
    if (!b) return syntax_error("EOF while parsing a value");
    switch (*b) {
        case 'n': return JsonKind::Null;
        case 't':
        case 'f': return JsonKind::Bool;
        case '"': return JsonKind::String;
        case '[': return JsonKind::Array;
        case '{': return JsonKind::Object;
        default:
            if (*b == '-' || is_digit(*b)) return JsonKind::Number;
    }
    return syntax_error("expected value");
}

// --- Scalars

Status JsonReader::parse_ident(std::string_view rest) {
    // Running out of text and meeting a wrong byte give different messages.
    for (const char want : rest) {
        if (pos_ >= text_.size()) return syntax_error("EOF while parsing a value");
        if (text_[pos_] != want) return syntax_error("expected ident");
        ++pos_;
    }
    return {};
}

Result<std::optional<bool>> JsonReader::parse_literal() {
    // Expects the cursor on 'n', 't' or 'f', as the callers check first. null gives an empty
    // optional and true or false give a value.
    const char first = text_[pos_++];
    const std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
    if (Status st = parse_ident(rest); !st) return fail(std::move(st).error());
    if (first == 'n') return std::optional<bool>();
    return std::optional<bool>(first == 't');
}

// Exactly four hex digits are read, most significant first, e.g. "00e9" gives 0xE9.
Result<std::uint32_t> JsonReader::parse_hex4() {
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string");
        const int h = hex_value(static_cast<unsigned char>(text_[pos_]));
        if (h < 0) return syntax_error("invalid escape");
        n = n * 16 + static_cast<std::uint32_t>(h);
        ++pos_;
    }
    return n;
}

// With out null the text is decoded into a scratch buffer and dropped; skip_value uses this to
// validate a string it does not keep.
Status JsonReader::parse_string(std::string* out) {
    std::string scratch;
    std::string& buf = out ? *out : scratch;
    buf.clear();
    ++pos_;  // the opening quote
    for (;;) {
        if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            // Raw bytes are copied as they come, and UTF-8 validity is checked once on the whole
            // decoded text at the closing quote.
            if (!is_valid_utf8(buf)) return syntax_error("invalid unicode code point");
            ++pos_;
            return {};
        }
        // Raw bytes below 0x20 must be escaped, while 0x7F passes.
        if (c < 0x20) return syntax_error("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') {
            buf += static_cast<char>(c);
            ++pos_;
            continue;
        }
        ++pos_;
        if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string");
        const char e = text_[pos_];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return syntax_error("invalid escape");
        }
        ++pos_;
        if (e != 'u') {
            buf += plain;
            continue;
        }
        auto first = parse_hex4();
        if (!first) return fail(std::move(first).error());
        std::uint32_t cp = *first;
        // A trailing surrogate without a leading one is refused. fault_at(pos_ - 1) points the
        // column at the last hex digit.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fault_at(pos_ - 1, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate must be followed by the escape of a trailing one.
            for (const char want : {'\\', 'u'}) {
                if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string");
                if (text_[pos_] != want) return syntax_error("unexpected end of hex escape");
                ++pos_;
            }
            auto second = parse_hex4();
            if (!second) return fail(std::move(second).error());
            if (*second < 0xDC00 || *second > 0xDFFF) return fault_at(pos_ - 1, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        if (cp > 0x10FFFF) return fault_at(pos_ - 1, "invalid unicode code point");
        utf8_append(buf, static_cast<char32_t>(cp));
    }
}

// Consumes one whole number token. A token without fraction or exponent that fits stays exact:
// non-negative as Unsigned up to 2^64 - 1, negative as Signed down to INT64_MIN. "-0" and
// everything else become Float. With check_range false (used by skip_value), floats are only
// checked for syntax and returned as 0.
Result<JsonNumber> JsonReader::parse_number(bool check_range) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    const auto at = [&]() -> std::optional<unsigned char> {
        if (pos_ >= text_.size()) return std::nullopt;
        return static_cast<unsigned char>(text_[pos_]);
    };
    auto c = at();
    if (!c) return syntax_error("EOF while parsing a value");
    if (!is_digit(*c)) return syntax_error("invalid number");

    std::uint64_t significand = 0;
    bool overflow = false;
    // A leading zero ends the integer part, so "01" is refused.
    if (*c == '0') {
        ++pos_;
        c = at();
        if (c && is_digit(*c)) return syntax_error("invalid number");
    } else {
        while (c && is_digit(*c)) {
            const auto d = static_cast<std::uint64_t>(*c - '0');
            // Marks overflow when significand * 10 + d would pass UINT64_MAX. For example,
            // 18446744073709551615 fits, but appending a 6 to 1844674407370955161 overflows and
            // the number is read as a float.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            if (!overflow) significand = significand * 10 + d;
            ++pos_;
            c = at();
        }
    }
    bool is_float = overflow;
    if (c && *c == '.') {
        is_float = true;
        ++pos_;
        c = at();
        if (!c) return syntax_error("EOF while parsing a value");
        if (!is_digit(*c)) return syntax_error("invalid number");
        while (c && is_digit(*c)) {
            ++pos_;
            c = at();
        }
    }
    if (c && (*c == 'e' || *c == 'E')) {
        is_float = true;
        ++pos_;
        c = at();
        if (c && (*c == '+' || *c == '-')) {
            ++pos_;
            c = at();
        }
        if (!c) return syntax_error("EOF while parsing a value");
        if (!is_digit(*c)) return syntax_error("invalid number");
        while (c && is_digit(*c)) {
            ++pos_;
            c = at();
        }
    }

    if (!is_float) {
        if (!negative) return JsonNumber::from_unsigned(significand);
        // A negative zero cannot be held as an integer, so it becomes the float -0.0.
        if (significand == 0) return JsonNumber::from_float(-0.0);
        // limit is 2^63. "-9223372036854775808" maps straight to INT64_MIN, because negating 2^63
        // as an int64 would overflow; larger magnitudes fall through to float.
        constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (significand <= limit) {
            const std::int64_t v = significand == limit ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(significand);
            return JsonNumber::from_signed(v);
        }
    }
    if (!check_range) return JsonNumber::from_float(0);
    const std::string_view token = text_.substr(start, pos_ - start);
    double value = 0;
    // The whole token, sign included, is converted, so the float keeps every digit's weight even
    // after the integer overflowed.
    const auto res = std::from_chars(token.data(), token.data() + token.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Only an out-of-range magnitude that is too large is an error. One too small becomes a
        // zero that keeps the sign.
        if (too_large(token)) return record_error("number out of range");
        value = negative ? -0.0 : 0.0;
    }
    return JsonNumber::from_float(value);
}

// Scalars are consumed while being described, so a later record_error points after them. Arrays
// and objects are only named, and nothing is consumed.
Result<std::string> JsonReader::describe_next() {
    const auto b = peek_byte();
    if (!b) return syntax_error("EOF while parsing a value");
    switch (*b) {
        case 'n':
        case 't':
        case 'f': {
            auto literal = parse_literal();
            if (!literal) return fail(std::move(literal).error());
            if (!*literal) return std::string("null");
            return std::string(**literal ? "boolean `true`" : "boolean `false`");
        }
        case '"': {
            std::string s;
            if (Status st = parse_string(&s); !st) return fail(std::move(st).error());
            return "string " + quote_for_message(s);
        }
        case '[': return std::string("sequence");
        case '{': return std::string("map");
        default:
            if (*b == '-' || is_digit(*b)) {
                auto n = parse_number(true);
                if (!n) return fail(std::move(n).error());
                return describe_number(*n);
            }
    }
    return syntax_error("expected value");
}

// If the met value is itself malformed, its syntax error is returned instead of the type error.
Status JsonReader::fail_invalid_type(std::string_view expected) {
    auto met = describe_next();
    if (!met) return fail(std::move(met).error());
    return record_error(fmt::format("invalid type: {}, expected {}", *met, expected));
}

// Returns true only after consuming "null". Any other byte is left in place, but 'n' followed by
// something else is a syntax error.
Result<bool> JsonReader::read_null() {
    const auto b = peek_byte();
    if (!b || *b != 'n') return false;
    ++pos_;
    if (Status st = parse_ident("ull"); !st) return fail(std::move(st).error());
    return true;
}

Result<std::string> JsonReader::read_string(std::string_view expected) {
    const auto b = peek_byte();
    if (!b || *b != '"') return fail(fail_invalid_type(expected).error());
    std::string s;
    if (Status st = parse_string(&s); !st) return fail(std::move(st).error());
    return s;
}

// A null gives an empty optional, so JobTask's output treats null the same as a missing field.
Result<std::optional<std::string>> JsonReader::read_optional_string(std::string_view expected) {
    auto null = read_null();
    if (!null) return fail(std::move(null).error());
    if (*null) return std::optional<std::string>();
    auto s = read_string(expected);
    if (!s) return fail(std::move(s).error());
    return std::optional<std::string>(std::move(s).value());
}

Result<std::optional<std::uint64_t>> JsonReader::read_optional_unsigned(std::uint64_t max,
                                                                        std::string_view expected) {
    auto null = read_null();
    if (!null) return fail(std::move(null).error());
    if (*null) return std::optional<std::uint64_t>();
    const auto b = peek_byte();
    if (!b || !(*b == '-' || is_digit(*b))) return fail(fail_invalid_type(expected).error());
    auto n = parse_number(true);
    if (!n) return fail(std::move(n).error());
    switch (n->form) {
        case JsonNumber::Form::Unsigned:
            if (n->u <= max) return std::optional<std::uint64_t>(n->u);
            return record_error(fmt::format("invalid value: {}, expected {}", describe_number(*n), expected));
        case JsonNumber::Form::Signed:
            return record_error(fmt::format("invalid value: {}, expected {}", describe_number(*n), expected));
        case JsonNumber::Form::Float:
            break;
    }
    return record_error(fmt::format("invalid type: {}, expected {}", describe_number(*n), expected));
}

Result<std::optional<std::uint32_t>> JsonReader::read_optional_u32() {
    auto n = read_optional_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return fail(std::move(n).error());
    if (!*n) return std::optional<std::uint32_t>();
    // The cast cannot narrow, since read_optional_unsigned already refused values above
    // UINT32_MAX.
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**n));
}

Result<std::optional<std::uint8_t>> JsonReader::read_optional_u8() {
    auto n = read_optional_unsigned(std::numeric_limits<std::uint8_t>::max(), "u8");
    if (!n) return fail(std::move(n).error());
    if (!*n) return std::optional<std::uint8_t>();
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(**n));
}

// --- Arrays and objects

Result<bool> JsonReader::array_has_next(bool& first) {
    auto b = peek_byte();
    if (!b) return syntax_error("EOF while parsing a list");
    if (*b == ']') {
        ++pos_;
        return false;
    }
    if (first) {
        first = false;
        return true;
    }
    if (*b != ',') return syntax_error("expected `,` or `]`");
    ++pos_;
    b = peek_byte();
    if (!b) return syntax_error("EOF while parsing a value");
    if (*b == ']') return syntax_error("trailing comma");
    return true;
}

// Works like array_has_next for objects: it reads the next key into `key` but leaves the colon to
// object_colon.
Result<bool> JsonReader::object_next_key(bool& first, std::string& key) {
    auto b = peek_byte();
    if (!b) return syntax_error("EOF while parsing an object");
    if (*b == '}') {
        ++pos_;
        return false;
    }
    if (!first) {
        if (*b != ',') return syntax_error("expected `,` or `}`");
        ++pos_;
        b = peek_byte();
        if (!b) return syntax_error("EOF while parsing a value");
        if (*b == '}') return syntax_error("trailing comma");
    }
    first = false;
    if (*b != '"') return syntax_error("key must be a string");
    if (Status st = parse_string(&key); !st) return fail(std::move(st).error());
    return true;
}

Status JsonReader::object_colon() {
    const auto b = peek_byte();
    if (!b) return syntax_error("EOF while parsing an object");
    if (*b != ':') return syntax_error("expected `:`");
    ++pos_;
    return {};
}

// read_item must consume exactly one element per call; the first failure from it is returned
// unchanged.
Status JsonReader::read_list(std::string_view expected, const std::function<Status(JsonReader&)>& read_item) {
    const auto b = peek_byte();
    if (!b || *b != '[') return fail_invalid_type(expected);
    ++pos_;
    bool first = true;
    for (;;) {
        auto more = array_has_next(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) return {};
        if (Status st = read_item(*this); !st) return st;
    }
}

Result<std::vector<std::string>> JsonReader::read_string_list() {
    std::vector<std::string> items;
    Status st = read_list("a sequence", [&](JsonReader& r) {
        auto s = r.read_string();
        if (!s) return Status(fail(std::move(s).error()));
        items.push_back(std::move(s).value());
        return Status();
    });
    if (!st) return fail(std::move(st).error());
    return items;
}

// In the object form, fields match by key in any order. A known key seen twice fails, unknown keys
// are skipped (even repeated), and required fields are checked after '}'. In the array form,
// elements fill fields by position.
Status JsonReader::read_record(std::string_view record_name, std::span<const JsonField> fields) {
    const auto b = peek_byte();
    if (b && *b == '{') {
        ++pos_;
        std::vector<bool> seen(fields.size(), false);
        bool first = true;
        std::string key;
        for (;;) {
            auto more = object_next_key(first, key);
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            const auto it = std::find_if(fields.begin(), fields.end(), [&](const JsonField& f) { return f.key == key; });
            // When no field matches, index equals fields.size(); it is used only when a field was
            // found.
            const std::size_t index = static_cast<std::size_t>(it - fields.begin());
            if (it != fields.end()) {
                if (seen[index]) return record_error(fmt::format("duplicate field `{}`", it->key));
                seen[index] = true;
            }
            if (Status st = object_colon(); !st) return st;
            Status st = it != fields.end() ? it->read(*this) : skip_value();
            if (!st) return st;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) return record_error(fmt::format("missing field `{}`", fields[i].key));
        }
        return {};
    }
    if (b && *b == '[') {
        ++pos_;
        bool first = true;
        bool ended = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!ended) {
                auto more = array_has_next(first);
                if (!more) return fail(std::move(more).error());
                // Once ']' has been seen, no further element is read, and the remaining fields are
                // only checked for being required.
                ended = !*more;
            }
            if (ended) {
                if (fields[i].required) {
                    // For example, JobTask given ["a.mov"] fails with: invalid length 1, expected
                    // struct JobTask with 3 elements. Optional fields after the end keep their
                    // current values.
                    return record_error(fmt::format("invalid length {}, expected struct {} with {} elements", i,
                                                    record_name, fields.size()));
                }
                continue;
            }
            if (Status st = fields[i].read(*this); !st) return st;
        }
        if (ended) return {};
        // Every field has its value: the array must close here.
        auto c = peek_byte();
        if (!c) return syntax_error("EOF while parsing a list");
        if (*c == ']') {
            ++pos_;
            return {};
        }
        if (*c == ',') {
            ++pos_;
            c = peek_byte();
            if (c && *c == ']') return syntax_error("trailing comma");
        }
        // More elements than fields fail; "[...,x]" is reported as trailing characters.
        return syntax_error("trailing characters");
    }
    return fail_invalid_type(fmt::format("struct {}", record_name));
}

// Validates the value while skipping it, but does not range-check numbers and has no depth limit.
Status JsonReader::skip_value() {
    // Iterative, so that nesting of any depth is skipped without recursion:
    // `open` holds the arrays ('[') and objects ('{') entered so far.
    std::vector<char> open;
    std::string key;
    for (;;) {
        const auto b = peek_byte();
        if (!b) return syntax_error("EOF while parsing a value");
        // Set when the value opened a non-empty array or object, so the loop goes on to read its
        // first element.
        bool entered = false;
        switch (*b) {
            case 'n':
            case 't':
            case 'f':
                if (auto literal = parse_literal(); !literal) return fail(std::move(literal).error());
                break;
            case '"':
                if (Status st = parse_string(nullptr); !st) return st;
                break;
            // An empty "[]" or "{}" is complete at once and is closed in the loop below.
            case '[': {
                ++pos_;
                bool first = true;
                auto more = array_has_next(first);
                if (!more) return fail(std::move(more).error());
                if (*more) {
                    open.push_back('[');
                    entered = true;
                }
                break;
            }
            case '{': {
                ++pos_;
                bool first = true;
                auto more = object_next_key(first, key);
                if (!more) return fail(std::move(more).error());
                if (*more) {
                    if (Status st = object_colon(); !st) return st;
                    open.push_back('{');
                    entered = true;
                }
                break;
            }
            default:
                if (*b == '-' || is_digit(*b)) {
                    auto n = parse_number(false);
                    if (!n) return fail(std::move(n).error());
                    break;
                }
                return syntax_error("expected value");
        }
        if (entered) continue;
        // A value is complete: close what ends here, up to the next value.
        for (;;) {
            if (open.empty()) return {};
            // first is false because each open container has already had an element, so a comma or
            // closing bracket must follow.
            bool first = false;
            if (open.back() == '[') {
                auto more = array_has_next(first);
                if (!more) return fail(std::move(more).error());
                if (*more) break;
            } else {
                auto more = object_next_key(first, key);
                if (!more) return fail(std::move(more).error());
                if (*more) {
                    if (Status st = object_colon(); !st) return st;
                    break;
                }
            }
            open.pop_back();
        }
    }
}

// depth counts the containers already entered, so a '[' or '{' at depth kMaxDepth fails before
// being consumed.
Result<JsonValue> JsonReader::read_value_at(std::size_t depth) {
    const auto b = peek_byte();
    if (!b) return syntax_error("EOF while parsing a value");
    switch (*b) {
        case 'n':
        case 't':
        case 'f': {
            auto literal = parse_literal();
            if (!literal) return fail(std::move(literal).error());
            if (!*literal) return JsonValue();
            return JsonValue(**literal);
        }
        case '"': {
            std::string s;
            if (Status st = parse_string(&s); !st) return fail(std::move(st).error());
            return JsonValue(std::move(s));
        }
        case '[': {
            if (depth >= kMaxDepth) return syntax_error("recursion limit exceeded");
            ++pos_;
            JsonValue array = JsonValue::array();
            bool first = true;
            for (;;) {
                auto more = array_has_next(first);
                if (!more) return fail(std::move(more).error());
                if (!*more) return array;
                auto item = read_value_at(depth + 1);
                if (!item) return item;
                array.push_item(std::move(item).value());
            }
        }
        case '{': {
            if (depth >= kMaxDepth) return syntax_error("recursion limit exceeded");
            ++pos_;
            JsonValue object = JsonValue::object();
            // Maps each key to its slot in members. A repeated key replaces the earlier value in
            // place and keeps the first position, so {"a":1,"b":2,"a":3} reads as a:3, b:2.
            std::unordered_map<std::string, std::size_t> index;
            bool first = true;
            std::string key;
            for (;;) {
                auto more = object_next_key(first, key);
                if (!more) return fail(std::move(more).error());
                if (!*more) return object;
                if (Status st = object_colon(); !st) return fail(std::move(st).error());
                auto value = read_value_at(depth + 1);
                if (!value) return value;
                auto& members = object.members();
                const auto [it, fresh] = index.emplace(key, members.size());
                if (fresh) {
                    members.emplace_back(key, std::move(value).value());
                } else {
                    members[it->second].second = std::move(value).value();
                }
            }
        }
        default:
            if (*b == '-' || is_digit(*b)) {
                auto n = parse_number(true);
                if (!n) return fail(std::move(n).error());
                return JsonValue(*n);
            }
    }
    return syntax_error("expected value");
}

Result<JsonValue> JsonReader::read_value() { return read_value_at(0); }

// The value must be followed by nothing but whitespace, e.g. "1 2" fails with trailing characters.
Result<JsonValue> parse_json(std::string_view text) {
    JsonReader reader(text);
    auto value = reader.read_value();
    if (!value) return value;
    if (Status st = reader.finish(); !st) return fail(std::move(st).error());
    return value;
}

}  // namespace korvel
