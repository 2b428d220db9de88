/*
 * Implements the typed views, lookups and building steps of the in-memory JSON tree. Every view
 * checks kind_ first and gives empty or null for another kind, so callers test the result, not the
 * kind. get scans object members in their stored order; pointer walks a path one segment at a
 * time, unescaping each segment and reading array indexes with parse_index, and stops at the first
 * step that does not exist. push_item, push_member, items and members touch the array or object
 * storage directly and rely on the caller to have made the value that kind.
 */
#include "json/json_value.h"

#include <limits>

namespace korvel {

JsonValue JsonValue::array(Array items) {
    JsonValue v;
    v.kind_ = JsonKind::Array;
    v.array_ = std::move(items);
    return v;
}

JsonValue JsonValue::object(Object members) {
    JsonValue v;
    v.kind_ = JsonKind::Object;
    v.object_ = std::move(members);
    return v;
}

std::optional<bool> JsonValue::as_bool() const {
    if (kind_ != JsonKind::Bool) return std::nullopt;
    return bool_;
}

const JsonNumber* JsonValue::as_number() const { return kind_ == JsonKind::Number ? &number_ : nullptr; }

std::optional<std::uint64_t> JsonValue::as_u64() const {
    if (kind_ != JsonKind::Number || number_.form != JsonNumber::Form::Unsigned) return std::nullopt;
    return number_.u;
}

std::optional<std::int64_t> JsonValue::as_i64() const {
    if (kind_ != JsonKind::Number) return std::nullopt;
    switch (number_.form) {
        case JsonNumber::Form::Unsigned:
            // An Unsigned value above 2^63-1, such as 9223372036854775808, has no int64 form and
            // gives empty.
            if (number_.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(number_.u);
        case JsonNumber::Form::Signed:
            return number_.i;
        // A Float is never converted, even one written "2.0", so it falls through to empty.
        case JsonNumber::Form::Float:
            break;
    }
    return std::nullopt;
}

std::optional<double> JsonValue::as_f64() const {
    if (kind_ != JsonKind::Number) return std::nullopt;
    switch (number_.form) {
        case JsonNumber::Form::Unsigned:
            // Above 2^53 the conversion may round: 2^64-1 becomes 18446744073709551616.0.
            return static_cast<double>(number_.u);
        case JsonNumber::Form::Signed:
            return static_cast<double>(number_.i);
        case JsonNumber::Form::Float:
            break;
    }
    return number_.f;
}

const std::string* JsonValue::as_string() const { return kind_ == JsonKind::String ? &string_ : nullptr; }
const JsonValue::Array* JsonValue::as_array() const { return kind_ == JsonKind::Array ? &array_ : nullptr; }
const JsonValue::Object* JsonValue::as_object() const { return kind_ == JsonKind::Object ? &object_ : nullptr; }

const JsonValue* JsonValue::get(std::string_view key) const {
    if (kind_ != JsonKind::Object) return nullptr;
    // Gives the first member with the key; members are compared byte for byte.
    for (const auto& [k, v] : object_) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

// An array index segment: digits only, no sign, no leading zero.
std::optional<std::size_t> parse_index(std::string_view s) {
    // "0" is accepted, "01" and "" are not.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::size_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::size_t d = static_cast<std::size_t>(c - '0');
        // Checks that n * 10 + d still fits before multiplying, so an overlong index gives empty
        // instead of wrapping.
        if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string unescape_segment(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "~" followed by anything else, or standing last, is kept as it is; the text is scanned
        // once, so "~01" becomes "~1", not "/".
        if (s[i] == '~' && i + 1 < s.size() && (s[i + 1] == '0' || s[i + 1] == '1')) {
            out += s[i + 1] == '0' ? '~' : '/';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

const JsonValue* JsonValue::pointer(std::string_view path) const {
    // The empty path is the whole value; a non-empty path must start with "/" or gives null.
    if (path.empty()) return this;
    if (path[0] != '/') return nullptr;
    const JsonValue* at = this;
    std::size_t start = 1;
    while (at) {
        // Each pass takes the text up to the next "/"; "/" alone or a trailing "/" gives an empty
        // segment, looked up as the key "".
        const std::size_t slash = path.find('/', start);
        const std::string_view raw =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const std::string segment = unescape_segment(raw);
        if (at->kind_ == JsonKind::Object) {
            at = at->get(segment);
        } else if (at->kind_ == JsonKind::Array) {
            const auto index = parse_index(segment);
            at = (index && *index < at->array_.size()) ? &at->array_[*index] : nullptr;
        } else {
            // A scalar cannot be stepped into, so any segment left after it gives null.
            at = nullptr;
        }
        // The last segment ends the walk; a missing step ends it earlier through the loop test.
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return at;
}

JsonValue& JsonValue::push_item(JsonValue item) {
    array_.push_back(std::move(item));
    // The reference is to the vector's element, so a later push into the same array may invalidate
    // it.
    return array_.back();
}

JsonValue& JsonValue::push_member(std::string key, JsonValue value) {
    object_.emplace_back(std::move(key), std::move(value));
    return object_.back().second;
}

JsonValue::Array& JsonValue::items() { return array_; }
JsonValue::Object& JsonValue::members() { return object_; }

}  // namespace korvel
