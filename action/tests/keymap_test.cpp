#include "action/src/keymap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>


namespace {

using vesk_action::find_keycode;
using vesk_action::KeyboardMapping;
using vesk_action::KeycodeMatch;

TEST(FindKeycode, SearchesColumnsZeroAndOneInKeycodeOrder) {
    // Keycodes 8, 9, 10 with three columns; the last row is cut short.
    const KeyboardMapping mapping{3, {0x61, 0x41, 0x20ac,   // 8: a A EuroSign
                                      0x62, 0x61, 0x0,      // 9: b a
                                      0x41, 0x63}};         // 10: A c (short row)
    struct Case {
        xcb_keysym_t keysym;
        std::optional<KeycodeMatch> expected;
    };
    const std::vector<Case> cases = {
        {0x61, KeycodeMatch{8, false}},  // first row wins over row 9's column 1
        {0x41, KeycodeMatch{8, true}},   // row 8 column 1 before row 10 column 0
        {0x62, KeycodeMatch{9, false}},
        {0x63, KeycodeMatch{10, true}},
        {0x20ac, std::nullopt},  // only in column 2
        {0x64, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_keycode(mapping, c.keysym), c.expected) << std::hex << c.keysym;
    }
}

TEST(FindKeycode, DegenerateMappingsHaveNoKeycode) {
    EXPECT_EQ(find_keycode({0, {0x61, 0x62}}, 0x61), std::nullopt);
    EXPECT_EQ(find_keycode({2, {}}, 0x61), std::nullopt);
    // One column: column 1 does not exist, even though the next row's
    // first entry follows in the list.
    EXPECT_EQ(find_keycode({1, {0x61, 0x62}}, 0x62), (KeycodeMatch{9, false}));
    // A final row holding one entry is searched in column 0 only.
    EXPECT_EQ(find_keycode({2, {0x61, 0x41, 0x62}}, 0x62), (KeycodeMatch{9, false}));
    // Rows past keycode 255 do not exist.
    std::vector<xcb_keysym_t> long_list(2 * 260, 0);
    long_list[2 * 248] = 0x7a;  // would be keycode 256
    EXPECT_EQ(find_keycode({2, long_list}, 0x7a), std::nullopt);
    long_list[2 * 247] = 0x7a;
    EXPECT_EQ(find_keycode({2, long_list}, 0x7a), (KeycodeMatch{255, false}));
}

TEST(ResolveKeyName, KeysymNamesThenSingleCharacters) {
    struct Case {
        std::string name;
        std::optional<xcb_keysym_t> keysym;
    };
    const std::vector<Case> cases = {
        {"Return", 0xff0d}, {"F5", 0xffc2},      {"a", 0x61},         {"A", 0x41},
        {"!", 0x21},        {"€", 0x20ac},       {"\n", 0xff0d},      {"Page_Down", 0xff56},
        {"Enter", {}},      {"ctrl+c", {}},      {"PageDown", {}},    {"", {}},
        {"ab", {}},         {"\xFF\xFE", {}},
        {"\xE2\x82", {}},  // a cut character is no key, not one U+FFFD
    };
    for (const Case& c : cases) {
        auto r = vesk_action::resolve_key_name(c.name);
        if (c.keysym) {
            ASSERT_TRUE(r.ok()) << c.name;
            EXPECT_EQ(*r, *c.keysym) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().text(), "invalid argument: unknown key: " + c.name);
        }
    }
}

TEST(KeysymFromChar, LineBreaksAreReturn) {
    EXPECT_EQ(vesk_action::keysym_from_char(U'\n'), 0xff0du);
    EXPECT_EQ(vesk_action::keysym_from_char(U'\r'), 0xff0du);
    EXPECT_EQ(vesk_action::keysym_from_char(U'\t'), 0xff09u);
    EXPECT_EQ(vesk_action::keysym_from_char(U'x'), 0x78u);
    EXPECT_EQ(vesk_action::keysym_from_char(0x3b1), 0x7e1u);  // Greek alpha
    EXPECT_EQ(vesk_action::keysym_from_char(0xFFFE), std::nullopt);
}

}  // namespace
