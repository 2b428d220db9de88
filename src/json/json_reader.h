#pragma once
// The project's strict JSON reader.
//
// A JsonReader walks one text from start to end. Typed records (presets, job
// files) are read as the text is parsed, in stream order, so the first fault
// met in the text is the one reported: a type error early in a file wins over
// a syntax error later in it. Documents that are looked up instead (ffprobe's
// report) are read whole into a JsonValue with read_value() / parse_json().
//
// Every error is one English message followed by " at line {line} column
// {column}": lines count from 1, columns count bytes from the start of the
// line.
//   - Syntax faults are placed at the byte where the fault was found, or at
//     the last byte when the text ended too early (column 0 when the text is
//     empty or ends right after a line feed).
//   - Record faults ("invalid type", "invalid value", "missing field",
//     "duplicate field", "invalid length") are placed at the last byte read
//     when the fault was raised: the last byte of an offending null, boolean,
//     number or string; the closing "}" for a missing field; the closing
//     quote of a repeated key; the closing "]" of a too short array form. An
//     offending array or object is not read: the fault is placed at the last
//     byte before it.
//
// Grammar: strict JSON. White space is space, tab, line feed and carriage
// return only; a byte-order mark is not white space. No comments, no
// trailing commas, no leading zeros, no NaN or infinity.
//
// Descriptions of the value met, used in "invalid type: {}, expected {}" and
// "invalid value: {}, expected {}": "null", "boolean `true`", "integer `-2`",
// "floating point `1080.0`", "string \"...\"" (quote and backslash escaped),
// "sequence" (an array), "map" (an object).
//
// Example, a record { "id": text (required), "size": u32 or null }:
//
//     JsonReader reader(text);
//     std::string id;
//     std::optional<std::uint32_t> size;
//     const JsonField fields[] = {
//         {"id", true, [&](JsonReader& r) { return assign(id, r.read_string()); }},
//         {"size", false, [&](JsonReader& r) { return assign(size, r.read_optional_u32()); }},
//     };
//     Status st = reader.read_record("Thing", fields);
//     if (st) st = reader.finish();
//     if (!st) return fail(st.error());

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.h"
#include "platform/result.h"

namespace korvel {

class JsonReader;

// One field of a record read by JsonReader::read_record. `read` reads the
// field's value (it is called positioned at the value) and stores it where
// the caller wants it; a field whose key is missing is not called, so the
// caller's initial value is its default.
struct JsonField {
    std::string_view key;
    bool required = false;
    std::function<Status(JsonReader&)> read;
};

// Moves a read value into `target`, or passes the error on.
template <class T, class U>
Status assign(T& target, Result<U> read) {
    if (!read) return fail(std::move(read).error());
    target = std::move(read).value();
    return {};
}

class JsonReader {
public:
    // The text must outlive the reader. It is read as bytes; strings that
    // are decoded must hold valid UTF-8 ("invalid unicode code point"
    // otherwise, placed at the closing quote).
    explicit JsonReader(std::string_view text);

    // --- Whole documents

    // After the top value only white space may follow ("trailing characters").
    Status finish();

    // --- Looking ahead

    // The kind of the next value (white space skipped), without reading it.
    // Fails with "EOF while parsing a value" or "expected value".
    Result<JsonKind> peek_kind();

    // Reads a null when one comes next and gives true; gives false and reads
    // nothing when another value comes next.
    Result<bool> read_null();

    // --- Typed values
    // `expected` is what a type error names as wanted.

    // A JSON string; any other value (null included) is an invalid type.
    Result<std::string> read_string(std::string_view expected = "a string");
    // A JSON string, or null for absent.
    Result<std::optional<std::string>> read_optional_string(std::string_view expected = "a string");

    // Null for absent, or an integer from 0 to `max`. A negative integer or
    // one above `max`: "invalid value: integer `{}`, expected {}". A number
    // with a fraction or an exponent, or an integer outside the 64-bit
    // ranges: "invalid type: floating point `{}`, expected {}". A string,
    // boolean, array or object: "invalid type: {}, expected {}".
    Result<std::optional<std::uint64_t>> read_optional_unsigned(std::uint64_t max, std::string_view expected);
    Result<std::optional<std::uint32_t>> read_optional_u32();  // expected "u32"
    Result<std::optional<std::uint8_t>> read_optional_u8();    // expected "u8"

    // A JSON array; `read_item` is called positioned at each item, in
    // order, and must read exactly that item. Any other value fails with
    // "invalid type: {}, expected {expected}".
    Status read_list(std::string_view expected, const std::function<Status(JsonReader&)>& read_item);
    // An array of strings: "a sequence" of "a string".
    Result<std::vector<std::string>> read_string_list();

    // A record named `record_name` ("Preset" gives "struct Preset" in
    // messages), in either form:
    //   - object form: keys compared byte for byte after unescaping; a key
    //     of `fields` met twice fails with "duplicate field `{}`" (unknown
    //     keys may repeat); unknown keys are skipped with their value, which
    //     must be well-formed; when the object closes, the first required
    //     field not met (in field order) fails with "missing field `{}`";
    //   - array form: the values in field order, without keys. When the
    //     array ends early, fields left out keep their defaults, but a
    //     required one fails with "invalid length {i}, expected struct {} with
    //     {n} elements" ({i} its zero-based position, {n} the field count);
    //     more values than fields fail with "trailing characters".
    // Any other value fails with "invalid type: {}, expected struct {}".
    Status read_record(std::string_view record_name, std::span<const JsonField> fields);

    // Reads and drops one well-formed value of any type and depth.
    Status skip_value();

    // Reads one value into a document tree (nesting deeper than
    // kMaxDepth arrays/objects fails with "recursion limit exceeded").
    Result<JsonValue> read_value();
    static constexpr std::size_t kMaxDepth = 128;

    // Fails with "invalid type: {the next value}, expected {expected}",
    // reading the next value first when it is a scalar. Syntax faults met
    // while reading it are reported instead.
    Status fail_invalid_type(std::string_view expected);

    // `message` with the position suffix of the last byte read so far.
    std::string at_last_byte(std::string_view message) const;

private:
    std::string position_suffix(std::size_t consumed) const;
    // A syntax fault found at the byte `index` (the last byte at the end).
    Failure<std::string> fault_at(std::size_t index, std::string_view message) const;
    Failure<std::string> syntax_error(std::string_view message) const { return fault_at(pos_, message); }
    Failure<std::string> record_error(std::string_view message) const;
    std::optional<unsigned char> peek_byte();  // after white space
    Status parse_string(std::string* out);
    Result<std::uint32_t> parse_hex4();
    Status parse_ident(std::string_view rest);
    // Reads null, true or false at the current byte (one of n, t, f):
    // absent for null, else the boolean.
    Result<std::optional<bool>> parse_literal();
    Result<JsonNumber> parse_number(bool check_range);
    Result<std::string> describe_next();
    Result<JsonValue> read_value_at(std::size_t depth);
    Result<bool> array_has_next(bool& first);
    Result<bool> object_next_key(bool& first, std::string& key);
    Status object_colon();

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads a whole text as one JSON document; only white space may follow it.
Result<JsonValue> parse_json(std::string_view text);

}  // namespace korvel
