#include "core/src/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
namespace utf8 = vesk_core::utf8;

const std::string R = "\xef\xbf\xbd";  // U+FFFD

// One row per byte sequence: whether it is valid, what the lossy decoding
// gives, and the first character read from its start.
struct Row {
    std::string name;
    std::string bytes;
    bool valid;
    std::string lossy;
    char32_t first;
    std::size_t first_length;
};

const Row kRows[] = {
    {"ascii", "plain text\n", true, "plain text\n", U'p', 1},
    {"two-byte", "\xc3\xa9", true, "\xc3\xa9", 0xE9, 2},
    {"three-byte", "\xe2\x82\xac", true, "\xe2\x82\xac", 0x20AC, 3},
    {"four-byte", "\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80", 0x1F600, 4},
    {"highest code point", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
    {"nul kept", "a\0b"s, true, "a\0b"s, U'a', 1},
    {"empty", "", true, "", 0, 0},
    {"lone continuation", "\x80z", false, R + "z", 0xFFFD, 1},
    {"latin-1 byte", "\xe9!", false, R + "!", 0xFFFD, 1},
    {"cut two-byte at end", "\xc3", false, R, 0xFFFD, 1},
    {"cut three-byte at end", "\xe2\x82", false, R, 0xFFFD, 2},
    {"cut sequence then ascii", "\xe2\x82" "A", false, R + "A", 0xFFFD, 2},
    {"bad continuation", "\xe2" "a\xac", false, R + "a" + R, 0xFFFD, 1},
    {"overlong two-byte", "\xc0\xaf", false, R + R, 0xFFFD, 1},
    {"overlong three-byte", "\xe0\x80\xaf", false, R + R + R, 0xFFFD, 1},
    {"surrogate", "\xed\xa0\x80", false, R + R + R, 0xFFFD, 1},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, R + R + R + R, 0xFFFD, 1},
    {"invalid lead bytes", "\xf5\xff", false, R + R, 0xFFFD, 1},
};

TEST(Utf8, ValidityDecodingAndCounting) {
    for (const Row& r : kRows) {
        EXPECT_EQ(utf8::is_valid(r.bytes), r.valid) << r.name;
        EXPECT_EQ(utf8::decode_lossy(r.bytes), r.lossy) << r.name;
        EXPECT_TRUE(utf8::is_valid(utf8::decode_lossy(r.bytes))) << r.name;
        // Counting and prefixes see the characters of the lossy form.
        const std::size_t chars = utf8::count_code_points(r.lossy);
        EXPECT_EQ(utf8::count_code_points(r.bytes), chars) << r.name;
        EXPECT_EQ(utf8::prefix_bytes(r.bytes, chars), r.bytes.size()) << r.name;
        if (r.bytes.empty()) continue;
        const auto d = utf8::decode_at(r.bytes, 0);
        EXPECT_EQ(d.code_point, r.first) << r.name;
        EXPECT_EQ(d.length, r.first_length) << r.name;
        EXPECT_EQ(d.valid, r.first != 0xFFFD) << r.name;
        EXPECT_EQ(utf8::sequence_length(r.bytes, 0), d.valid ? d.length : 0u) << r.name;
        // Encoding a decoded character gives its bytes back.
        if (d.valid) {
            std::string again;
            utf8::append(again, d.code_point);
            EXPECT_EQ(again, r.bytes.substr(0, d.length)) << r.name;
        }
    }
}

TEST(Utf8, CountsAndPrefixesInCharacters) {
    const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\x96\xe7\x95\x8c";  // "Grüße 世界"
    EXPECT_EQ(utf8::count_code_points(text), 8u);
    EXPECT_EQ(utf8::prefix_bytes(text, 3), 4u);
    EXPECT_EQ(utf8::prefix_bytes(text, 7), 11u);
    EXPECT_EQ(utf8::prefix_bytes(text, 100), text.size());
    EXPECT_EQ(utf8::decode_at(text, 2).code_point, 0xFCu);  // from an offset
}

TEST(Utf8, DropCutCharacterKeepsWholeCharacters) {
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
    for (const auto& c : cases) EXPECT_EQ(utf8::drop_cut_character(c.text), c.kept) << c.text;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string text, trimmed;
    };
    const Case cases[] = {
        {" \t bash \r\n", "bash"},
        {"\xc2\xa0name\xe3\x80\x80", "name"},             // no-break space, ideographic space
        {"\xc2\x85x\xe2\x80\xa8\xe2\x80\xa9", "x"},       // next line, line and paragraph separators
        {"\x0b\x0c" "x\xe1\x9a\x80\xe2\x80\x8a", "x"},    // vertical tab, form feed, ogham space, hair space
        {"  Hello\nWorld \n", "Hello\nWorld"},
        {" a b ", "a b"},
        {" \n ", ""},
        {"\xc3\xa9 ", "\xc3\xa9"},
        // Not White_Space: zero-width space, byte order mark, Mongolian vowel separator.
        {"\xe2\x80\x8bx\xef\xbb\xbf", "\xe2\x80\x8bx\xef\xbb\xbf"},
        {"\xe1\xa0\x8ex", "\xe1\xa0\x8ex"},
        // Trimming stops at an ill-formed sequence.
        {" \xff ", "\xff"},
        {" x\xa0", "x\xa0"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Utf8, LowerCasesByTheFullUnicodeRules) {
    struct Case {
        std::string text, lower;
    };
    const Case cases[] = {
        {"Firefox", "firefox"},
        {"\xc3\x89" "COLE", "\xc3\xa9" "cole"},                      // É
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ: final sigma
        {"\xc4\xb0", "i\xcc\x87"},                                   // İ becomes two characters
        {"\xe2\x84\xaa", "k"},                                       // Kelvin sign
        {"\xef\xbc\xa1", "\xef\xbd\x81"},                            // fullwidth A
        {"\xe4\xb8\x96", "\xe4\xb8\x96"},                            // no case
        {"A\xff", "a" + R},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::to_lower(c.text), c.lower) << c.text;
}

TEST(Utf8, AsciiLowerTouchesOnlyAsciiCapitals) {
    struct Case {
        std::string text, lower;
    };
    const Case cases[] = {
        {"Push Button", "push button"},
        {"@AZ[`az{", "@az[`az{"},                                    // the neighbours of A-Z stay
        {"\xc3\x89" "COLE", "\xc3\x89" "cole"},                      // É stays, unlike to_lower
        {"A\xff\xc3", "a\xff\xc3"},                                  // ill-formed bytes stay, unreplaced
        {std::string("N\0A", 3), std::string("n\0a", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::ascii_lower(c.text), c.lower) << c.text;
}

TEST(Utf8, WhiteSpacePropertyIsUnicodes) {
    for (char32_t c : std::initializer_list<char32_t>{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                                                    0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : std::initializer_list<char32_t>{0x08, 0x1C, 0x180E, 0x200B, 0xFEFF, U'a'})
        EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
