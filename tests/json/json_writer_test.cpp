/*
 * Checks the JSON writer against exact text: the two-space pretty layout, string escaping, and
 * shortest float text, with output read back through parse_json or from_chars.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace korvel {
namespace {

TEST(JsonWriter, PrettyLayoutNestsByTwoSpacesWithoutFinalLineFeed) {
    JsonValue doc = JsonValue::object();
    doc.push_member("id", -42);
    doc.push_member("ok", true);
    doc.push_member("none", nullptr);
    doc.push_member("empty_list", JsonValue::array());
    doc.push_member("empty_map", JsonValue::object());
    // push_member returns the stored member, so items pushed through list land inside doc.
    JsonValue& list = doc.push_member("list", JsonValue::array());
    list.push_item(1u);
    list.push_item(JsonValue::object({{"k", "v"}}));
    EXPECT_EQ(write_pretty_json(doc),
              "{\n"
              "  \"id\": -42,\n"
              "  \"ok\": true,\n"
              "  \"none\": null,\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {\n"
              "      \"k\": \"v\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
    const std::string text = "\"\\/\b\t\n\f\r\x01\x1f\x7f中≤";
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f中≤\"");
    // Keys are escaped the same way, and what is written reads back.
    const JsonValue doc = JsonValue::object({{text, text}});
    auto back = parse_json(write_pretty_json(doc));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, doc);
}

TEST(JsonWriter, FloatTextIsShortestAndReadsBack) {
    struct Case {
        double value;
        const char* want;
    };
    // A float always carries a fraction or an exponent. Whole values print with ".0" up to 1e15
    // and switch to exponent form at 1e16. The exponent has no '+' and no padding, and 1.5e-7
    // takes exponent form while 0.00001 stays plain.
    const Case cases[] = {
        {1080.0, "1080.0"},    {0.0, "0.0"},          {-0.0, "-0.0"},
        {0.1, "0.1"},          {123456.789, "123456.789"}, {1e15, "1000000000000000.0"},
        {1e16, "1e16"},        {0.00001, "0.00001"},  {1.5e-7, "1.5e-7"},
        {-2.5e300, "-2.5e300"}, {18446744073709551616.0, "1.8446744073709552e19"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        const std::string got = json_float_text(c.value);
        EXPECT_EQ(got, c.want);
        double back = 0;
        std::from_chars(got.data(), got.data() + got.size(), back);
        EXPECT_EQ(back, c.value) << got;
        // -0.0 compares equal to 0.0, so only signbit shows that the sign survived.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << got;
    }
}

}  // namespace
}  // namespace korvel
