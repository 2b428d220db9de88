/*
 * Exercises the JSON reader in three ways: parse_json error messages with their line and column,
 * the parsed JsonValue tree's number accessors and pointer lookup, and read_record filling a
 * struct from a table of JsonField entries. Each case compares the whole message text, so any
 * change to wording or to column counting fails here. The record cases all go through read_pair,
 * which runs read_record and then finish on one reader.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json_reader.h"

namespace korvel {
namespace {

// Gives "(no error)" when parsing succeeds, so an input that wrongly parses fails as a visible
// mismatch.
std::string parse_error(std::string_view text) {
    auto v = parse_json(text);
    return v ? std::string("(no error)") : v.error();
}

TEST(JsonReader, SyntaxFaultsNameTheByteWhereTheyWereFound) {
    struct Case {
        std::string text;
        std::string want;
    };
    // The column counts bytes up to and including the offending byte on its line. In "[1 2]", '2'
    // is byte 4. At end of text the column is the last byte, as in "[1," at column 3. The BOM is
    // not skipped, so its first byte is column 1. In the 200-bracket case the 129th '[' is
    // rejected, so 128 levels nest.
    const Case cases[] = {
        // End of text: the last byte, or column 0 right after a line feed.
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n", "EOF while parsing a value at line 2 column 0"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        // Structure.
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,}", "expected value at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"nulx", "expected ident at line 1 column 4"},
        {"[tru]", "expected ident at line 1 column 5"},
        // Numbers.
        {"01", "invalid number at line 1 column 2"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1.5ex", "invalid number at line 1 column 5"},
        {"+1", "expected value at line 1 column 1"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"-1e99999999999999999999", "number out of range at line 1 column 23"},
        // Strings.
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[\"ok\", \"\xFF\"]", "invalid unicode code point at line 1 column 10"},
        // Lines count from 1 and columns count bytes of the line.
        {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
        {"[\"中\" x]", "expected `,` or `]` at line 1 column 8"},
        // Nesting deeper than the tree allows.
        {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
    };
    // The streamed input names which case failed.
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.want) << c.text;
}

TEST(JsonReader, TreeKeepsNumberFormsAndAnswersPointers) {
    // The object packs number edge forms together: u64 max and one past it, a whole float,
    // negative zero, INT64_MIN and an underflowing exponent. It ends with a repeated key.
    auto doc = parse_json(R"({
        "format": {"duration": "10.5", "n": -3, "max": 18446744073709551615,
                   "huge": 18446744073709551616, "whole": 1.0, "neg0": -0,
                   "min": -9223372036854775808, "tiny": 1e-400},
        "streams": [{"a/b": 1, "m~n": true}, null],
        "k": 1, "k": [2, "\u4e2d\ud83d\ude00"]
    })");
    ASSERT_TRUE(doc) << doc.error();
    const JsonValue& v = *doc;

    ASSERT_NE(v.pointer("/format/duration"), nullptr);
    EXPECT_EQ(*v.pointer("/format/duration")->as_string(), "10.5");
    EXPECT_EQ(v.pointer("/format/n")->as_i64(), -3);
    // as_u64 gives nullopt for a negative value, for one past u64 max (still readable with
    // as_f64), for 1.0 written with a fraction, and for -0.
    EXPECT_EQ(v.pointer("/format/n")->as_u64(), std::nullopt);
    EXPECT_EQ(v.pointer("/format/max")->as_u64(), 18446744073709551615ull);
    EXPECT_EQ(v.pointer("/format/huge")->as_u64(), std::nullopt);
    EXPECT_EQ(v.pointer("/format/huge")->as_f64(), 18446744073709551616.0);
    EXPECT_EQ(v.pointer("/format/whole")->as_u64(), std::nullopt);
    EXPECT_EQ(v.pointer("/format/neg0")->as_u64(), std::nullopt);
    EXPECT_EQ(v.pointer("/format/min")->as_i64(), INT64_MIN);
    // 1e-400 reads as 0.0, while 1e400 in the error table is out of range.
    EXPECT_EQ(v.pointer("/format/tiny")->as_f64(), 0.0);

    // In pointer segments "~1" stands for '/' and "~0" for '~', so "a~1b" finds key "a/b".
    EXPECT_EQ(v.pointer("/streams/0/a~1b")->as_u64(), 1u);
    EXPECT_EQ(v.pointer("/streams/0/m~0n")->as_bool(), true);
    EXPECT_TRUE(v.pointer("/streams/1")->is_null());
    // Each of these gives nullptr: an index past the end, a leading zero or plus sign, descent
    // into a string, and a path without a leading '/'. The empty pointer returns the root itself.
    EXPECT_EQ(v.pointer("/streams/2"), nullptr);
    EXPECT_EQ(v.pointer("/streams/01"), nullptr);
    EXPECT_EQ(v.pointer("/streams/+0"), nullptr);
    EXPECT_EQ(v.pointer("/format/duration/x"), nullptr);
    EXPECT_EQ(v.pointer("format"), nullptr);
    EXPECT_EQ(v.pointer(""), &v);

    // A repeated key: the later value, in the earlier one's place.
    ASSERT_EQ(v.as_object()->size(), 3u);
    EXPECT_EQ(v.as_object()->back().first, "k");
    EXPECT_EQ(*v.pointer("/k/1")->as_string(), "中\xF0\x9F\x98\x80");
}

// A small record with a required field after an optional one, as job files have.
struct Pair {
    std::string a;
    std::optional<std::string> b;
    std::optional<std::uint32_t> c;
    std::string d;
};

// Each lambda writes into p by reference, and the bool marks a required field. read_record accepts
// an object keyed by name or an array in field order. finish runs only after read_record succeeds
// and reports anything left after the record.
Result<Pair> read_pair(std::string_view text) {
    JsonReader reader(text);
    Pair p;
    const JsonField fields[] = {
        {"a", true, [&](JsonReader& r) { return assign(p.a, r.read_string()); }},
        {"b", false, [&](JsonReader& r) { return assign(p.b, r.read_optional_string()); }},
        {"c", false, [&](JsonReader& r) { return assign(p.c, r.read_optional_u32()); }},
        {"d", true, [&](JsonReader& r) { return assign(p.d, r.read_string()); }},
    };
    // "Pair" is the name that appears in messages such as "expected struct Pair".
    Status st = reader.read_record("Pair", fields);
    if (st) st = reader.finish();
    if (!st) return fail(st.error());
    return p;
}

TEST(JsonReader, RecordsInArrayFormNameTheFirstMissingRequiredValue) {
    struct Case {
        std::string text;
        std::string want;
    };
    // In array form the reported length is the index of the first missing required field. For
    // ["x"], b and c are optional and d sits at index 3, so the message says length 3 at the
    // closing bracket. An extra fifth element is reported as trailing characters at that element.
    // Unlike parse_json, which keeps the later value, a repeated key here is an error at the end
    // of the second key.
    const Case cases[] = {
        {"[]", "invalid length 0, expected struct Pair with 4 elements at line 1 column 2"},
        {"[\"x\"]", "invalid length 3, expected struct Pair with 4 elements at line 1 column 5"},
        {"[\"x\", null, 1 ]", "invalid length 3, expected struct Pair with 4 elements at line 1 column 15"},
        {"[\"x\",null,1,\"y\",2]", "trailing characters at line 1 column 17"},
        {"[\"x\",null,1,\"y\",]", "trailing comma at line 1 column 17"},
        {"[\"x\",null,1,\"y\"", "EOF while parsing a list at line 1 column 15"},
        {"{\"d\":\"y\"}", "missing field `a` at line 1 column 9"},
        {"{\"a\":\"x\",\"b\":null,\"b\":\"z\",\"d\":\"y\"}", "duplicate field `b` at line 1 column 21"},
        {"true", "invalid type: boolean `true`, expected struct Pair at line 1 column 4"},
        {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto p = read_pair(c.text);
        ASSERT_FALSE(p) << c.text;
        EXPECT_EQ(p.error(), c.want) << c.text;
    }
    auto ok = read_pair(R"(["x", null, 7, "y"])");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->c, 7u);
    EXPECT_EQ(ok->d, "y");
}

TEST(JsonReader, UnknownKeysAreSkippedAtAnyDepthButMustBeWellFormed) {
    // An unknown key's value is skipped, not built into a tree. A 100000-deep array therefore
    // passes although parse_json stops at 128 levels, and 1e999 passes although it is out of range
    // for parse_json. The unknown key "x" may also repeat without a duplicate error.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto p = read_pair("{\"x\":" + deep + ",\"a\":\"1\",\"x\":{\"y\":[{},1e999,\"\\u00e9\"]},\"d\":\"2\"}");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->a, "1");

    struct Case {
        std::string text;
        std::string want;
    };
    // Skipped values are still checked for syntax, with columns counted from the start of the
    // whole text.
    const Case cases[] = {
        {R"({"a":"1","x":[1,],"d":"2"})", "trailing comma at line 1 column 17"},
        {R"({"a":"1","x":{"y" 1},"d":"2"})", "expected `:` at line 1 column 19"},
        {R"({"a":"1","x":"\q","d":"2"})", "invalid escape at line 1 column 16"},
        {R"({"a":"1","x":[{"y":1}{}]})", "expected `,` or `]` at line 1 column 22"},
        {R"({"a":"1","x":[[[)", "EOF while parsing a list at line 1 column 16"},
    };
    for (const auto& c : cases) {
        auto bad = read_pair(c.text);
        ASSERT_FALSE(bad) << c.text;
        EXPECT_EQ(bad.error(), c.want) << c.text;
    }
}

}  // namespace
}  // namespace korvel
