#include "state/src/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Utf8Text, Validity) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xc3", false},                  // cut two-byte character
        {"\xe2\x82", false},              // cut three-byte character
        {"\xc0\xaf", false},              // overlong
        {"\xed\xa0\x80", false},          // surrogate
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"\x80", false},                  // stray continuation
        {"a\0b"s, true},
    };
    for (const auto& c : cases) EXPECT_EQ(vesk_state::is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8Text, DropCutCharacterKeepsWholeCharacters) {
    struct Case {
        std::string text, kept;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"ab\xc3", "ab"},
        {"ab\xe2\x82", "ab"},
        {"ab\xf0\x9f\x98", "ab"},
        {"ab\xe2\x82\xac", "ab\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"", ""},
        {"\xc3", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vesk_state::drop_cut_character(c.text), c.kept) << c.text;
}

TEST(Utf8Text, TrimsAsciiAndUnicodeWhiteSpace) {
    EXPECT_EQ(vesk_state::trim_whitespace(" \t bash \r\n"), "bash");
    EXPECT_EQ(vesk_state::trim_whitespace("\xc2\xa0name\xe3\x80\x80"), "name");  // NBSP, ideographic space
    EXPECT_EQ(vesk_state::trim_whitespace(" a b "), "a b");
    EXPECT_EQ(vesk_state::trim_whitespace(" \n "), "");
    EXPECT_EQ(vesk_state::trim_whitespace("\xc3\xa9 "), "\xc3\xa9");
}

}  // namespace
