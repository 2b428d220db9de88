/*
 * Checks that parse_integer accepts only decimal digits with at most one leading sign, and yields
 * a value only when the number fits the asked type. Each text in the table is parsed both as int64
 * and as uint32, so one row shows the text rules and both ranges at once.
 */
#include "platform/integer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace korvel {
namespace {

TEST(ParseInteger, SignDigitsAndRange) {
    using I64 = std::numeric_limits<std::int64_t>;
    struct Case {
        const char* text;
        std::optional<std::int64_t> as_i64;
        std::optional<std::uint32_t> as_u32;
    };
    // "4294967296" is one past the uint32 maximum, so only int64 takes it, and
    // "9223372036854775808" is one past the int64 maximum, so both refuse it. Leading zeros are
    // accepted ("007" gives 7), but spaces, exponents and hex are not.
    const Case cases[] = {
        {"42", 42, 42u},
        {"+42", 42, 42u},
        {"-42", -42, std::nullopt},
        {"007", 7, 7u},
        {"4294967295", 4294967295, 4294967295u},
        {"4294967296", 4294967296, std::nullopt},
        {"9223372036854775807", I64::max(), std::nullopt},
        {"-9223372036854775808", I64::min(), std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {"--5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"N/A", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_integer<std::int64_t>(c.text), c.as_i64) << '"' << c.text << '"';
        EXPECT_EQ(parse_integer<std::uint32_t>(c.text), c.as_u32) << '"' << c.text << '"';
    }
    // The uint64 maximum lies above every int64, so the table's types cannot show it.
    EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace korvel
