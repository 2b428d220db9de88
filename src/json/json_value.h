#pragma once
// A JSON document held in memory: what the reader builds for documents that
// are looked up rather than read into records (ffprobe's report), and what
// the pretty writer turns into text (preset files, receipts, probe output).
//
// Numbers keep the three forms a JSON number can take when read:
//   - Unsigned: an integer without fraction or exponent, 0 to 2^64-1;
//   - Signed:   a negative integer without fraction or exponent, down to -2^63;
//   - Float:    everything else (fraction, exponent, "-0", or an integer
//               outside the 64-bit ranges).
// Object members keep the order in which they were read or added. When a
// read object names a key twice, the later value replaces the earlier one in
// the earlier one's place.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel {

enum class JsonKind { Null, Bool, Number, String, Array, Object };

struct JsonNumber {
    enum class Form { Unsigned, Signed, Float };
    Form form = Form::Unsigned;
    std::uint64_t u = 0;  // Form::Unsigned
    std::int64_t i = 0;   // Form::Signed
    double f = 0;         // Form::Float

    static JsonNumber from_unsigned(std::uint64_t v) { return {Form::Unsigned, v, 0, 0}; }
    static JsonNumber from_signed(std::int64_t v) {
        return v >= 0 ? from_unsigned(static_cast<std::uint64_t>(v)) : JsonNumber{Form::Signed, 0, v, 0};
    }
    static JsonNumber from_float(double v) { return {Form::Float, 0, 0, v}; }

    bool operator==(const JsonNumber&) const = default;
};

class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Member = std::pair<std::string, JsonValue>;
    using Object = std::vector<Member>;

    JsonValue() = default;  // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : kind_(JsonKind::Bool), bool_(b) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    JsonValue(I n) : kind_(JsonKind::Number) {
        if constexpr (std::is_signed_v<I>) {
            number_ = JsonNumber::from_signed(static_cast<std::int64_t>(n));
        } else {
            number_ = JsonNumber::from_unsigned(static_cast<std::uint64_t>(n));
        }
    }
    JsonValue(double f) : kind_(JsonKind::Number), number_(JsonNumber::from_float(f)) {}
    JsonValue(JsonNumber n) : kind_(JsonKind::Number), number_(n) {}
    JsonValue(std::string s) : kind_(JsonKind::String), string_(std::move(s)) {}
    JsonValue(std::string_view s) : kind_(JsonKind::String), string_(s) {}
    JsonValue(const char* s) : kind_(JsonKind::String), string_(s) {}

    static JsonValue array(Array items = {});
    static JsonValue object(Object members = {});

    JsonKind kind() const { return kind_; }
    bool is_null() const { return kind_ == JsonKind::Null; }

    // Typed views; each is empty (or null) when the value is of another kind.
    std::optional<bool> as_bool() const;
    const JsonNumber* as_number() const;
    // Only an Unsigned number: an integer written without fraction or
    // exponent, not negative.
    std::optional<std::uint64_t> as_u64() const;
    // An Unsigned number up to 2^63-1 or a Signed number.
    std::optional<std::int64_t> as_i64() const;
    // Any number, as a double.
    std::optional<double> as_f64() const;
    const std::string* as_string() const;
    const Array* as_array() const;
    const Object* as_object() const;

    // The member `key` of an object, or null when this is not an object or
    // has no such member.
    const JsonValue* get(std::string_view key) const;

    // Lookup by JSON pointer: "" is the value itself; "/a/0/b" walks the
    // object member "a", the array item 0, the member "b". In a segment "~1"
    // stands for "/" and "~0" for "~". An array index is decimal digits
    // without a leading zero (except "0" itself) and without a sign. Gives
    // null when any step does not exist.
    const JsonValue* pointer(std::string_view path) const;

    // Building: append an item to an array / a member to an object (the
    // value must already be of that kind). Returns the added value.
    JsonValue& push_item(JsonValue item);
    JsonValue& push_member(std::string key, JsonValue value);

    // Mutable access for readers and builders; the value must be of the kind.
    Array& items();
    Object& members();

    bool operator==(const JsonValue&) const = default;

private:
    JsonKind kind_ = JsonKind::Null;
    bool bool_ = false;
    JsonNumber number_{};
    std::string string_;
    Array array_;
    Object object_;
};

}  // namespace korvel
