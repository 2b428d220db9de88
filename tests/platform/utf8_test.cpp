#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace korvel {
namespace {

TEST(Utf8, FaultsAreDescribedWithTheirPosition) {
    struct Case {
        std::string bytes;
        std::string want;  // empty: valid
    };
    const Case cases[] = {
        {"plain", ""},
        {"中文", ""},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xE4\xB8", "incomplete utf-8 byte sequence from index 1"},
        {"\xE4\xB8x", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
        // Long ASCII runs around the bad byte, at and off eight-byte steps.
        {"12345678\xFF", "invalid utf-8 sequence of 1 bytes from index 8"},
        {"1234567\xFF" "12345678", "invalid utf-8 sequence of 1 bytes from index 7"},
        {"12345678中文12345678abcdefgh\xE4\xB8", "incomplete utf-8 byte sequence from index 30"},
        {"12345678中文12345678abcdefgh", ""},
    };
    for (const auto& c : cases) {
        auto f = utf8_fault(c.bytes);
        if (c.want.empty()) {
            EXPECT_FALSE(f) << c.bytes;
        } else {
            ASSERT_TRUE(f) << c.want;
            EXPECT_EQ(f->describe(), c.want);
        }
    }
}

TEST(Utf8, LossyReplacesEachBadSequence) {
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("\xE4\xB8x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("中"), "中");
}

TEST(Utf8, PaddingCountsCharactersNotBytes) {
    EXPECT_EQ(pad_right("中文", 4), "中文  ");
    EXPECT_EQ(pad_left("ab", 4), "  ab");
    EXPECT_EQ(pad_right("toolong", 3), "toolong");
    EXPECT_EQ(utf8_prefix_bytes("中文abc", 2), 6u);
    EXPECT_EQ(utf8_prefix_bytes("ab", 5), 2u);
}

}  // namespace
}  // namespace korvel
