#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// The starts of a text of ASCII, two- and three-byte characters (a few
// led by E0 and ED) and a four-byte one, at every character.
std::vector<std::string> mixed_prefixes() {
    const std::string text = "ab中é文c字ü编码失败，帧率不匹配ퟻ\xE0\xA4\x85 1: 剪辑😀溢出。ffmpeg 退出码";
    std::vector<std::string> out{""};
    for (std::size_t i = 0; i < text.size();) {
        i += utf8_prefix_bytes(text.substr(i), 1);
        out.push_back(text.substr(0, i));
    }
    return out;
}

// Bad sequences after text of every length, so that they fall at every
// place of the sixteen-byte steps, are found where they start, with the
// length of their bad part.
TEST(Utf8, FaultsAfterTextOfEveryLength) {
    struct Bad {
        std::string bytes;
        std::size_t len;  // 0: cut short by the end of the text
    };
    const Bad bad[] = {
        {"\xFF", 1},         {"\x80", 1},         {"\xC0\xAF", 1},         {"\xC3x", 1},
        {"\xE0\x80\x80", 1}, {"\xED\xA0\x80", 1}, {"\xE4\xB8" "a", 2},     {"\xE4\xB8\xE4\xB8\xAD", 2},
        {"\xEF\xBF", 0},     {"\xE4", 0},         {"\xF4\x90\x80\x80", 1}, {"\xF0\x9F\x98", 0},
    };
    const std::vector<std::string> before = mixed_prefixes();
    ASSERT_GT(before.back().size(), 64u);
    for (const Bad& b : bad) {
        for (const std::string& start : before) {
            // A bad part cut short by the end stands last; the others are
            // followed by more text.
            const std::string text = start + b.bytes + (b.len ? "中文abc编码失败，帧率不匹配" : "");
            auto f = utf8_fault(text);
            ASSERT_TRUE(f) << start << " + bad sequence";
            EXPECT_EQ(f->valid_up_to, start.size()) << start;
            EXPECT_EQ(f->error_len, b.len ? std::optional<std::size_t>(b.len) : std::nullopt) << start;
        }
    }
    // The edges of the ranges that are allowed.
    for (const char* good : {"\xE0\xA0\x80", "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xE1\x80\x80", "\xEC\xBF\xBF",
                             "\xEE\x80\x80", "\xC2\x80", "\xDF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
        for (const std::string& start : before) {
            EXPECT_FALSE(utf8_fault(start + good + "中文" + good)) << start;
        }
    }
}

// One byte of a valid text replaced by FF, at every place: the fault is at
// the start of the character it broke, as long as the part before it.
TEST(Utf8, ABrokenByteIsFoundInTheCharacterItBroke) {
    const std::string text = mixed_prefixes().back() + mixed_prefixes().back();
    ASSERT_FALSE(utf8_fault(text));
    std::size_t start = 0;  // of the character that holds byte k
    for (std::size_t k = 0; k < text.size(); ++k) {
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) start = k;
        std::string broken = text;
        broken[k] = '\xFF';
        auto f = utf8_fault(broken);
        ASSERT_TRUE(f) << k;
        EXPECT_EQ(f->valid_up_to, start) << k;
        EXPECT_EQ(f->error_len, std::optional<std::size_t>(k == start ? 1 : k - start)) << k;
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
