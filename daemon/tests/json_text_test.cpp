#include "daemon/src/protocol/json_text.hpp"

#include "daemon/src/protocol/json_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using nlohmann::json;
using vesk_daemon::protocol::format_float;
using vesk_daemon::protocol::write_json;

struct FloatCase {
    double value;
    const char* text;
};

TEST(JsonText, FloatsAreShortestWithFractionOrExponent) {
    const FloatCase cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {123456789012345.6, "123456789012345.6"},
        {1234567890123456.7, "1234567890123456.8"},
        {12345678901234567.0, "1.2345678901234568e16"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {1.5e-7, "1.5e-7"},
        {1e-7, "1e-7"},
        {1e-6, "1e-6"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e100, "1e100"},
        {-1.7976931348623157e308, "-1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {9007199254740993.0, "9007199254740992.0"},
        {18446744073709551616.0, "1.8446744073709552e19"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_float(c.value), c.text) << c.text;
        EXPECT_EQ(write_json(json(c.value)), c.text) << c.text;
    }
}

TEST(JsonText, NonFiniteFloatsAreWrittenAsNull) {
    EXPECT_EQ(format_float(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(write_json(json::array({-std::numeric_limits<double>::infinity(), 1})), "[null,1]");
}

TEST(JsonText, IntegersAreDecimal) {
    EXPECT_EQ(write_json(json(0)), "0");
    EXPECT_EQ(write_json(json(-17)), "-17");
    EXPECT_EQ(write_json(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(write_json(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(write_json(json(std::uint64_t{42})), "42");
}

TEST(JsonText, StringEscapes) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
        // Ill-formed UTF-8: every maximal ill-formed subpart is one U+FFFD.
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"\xc3", "\"\xef\xbf\xbd\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\""},
        {"\xe2\x82x", "\"\xef\xbf\xbdx\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
        {"\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(json(c.in)), c.out) << c.out;
    }
    // Invalid UTF-8 in keys is replaced as well.
    EXPECT_EQ(write_json(json{{"k\xff", 1}}), "{\"k\xef\xbf\xbd\":1}");
}

TEST(JsonText, CompactWithKeysInByteOrderAtEveryDepth) {
    json value = json::object();
    value["b"] = 1;
    value["a"] = json::array({json{{"z", true}, {"Z", false}, {"\xc3\xa9", nullptr}, {"e", 2}}, 1.0});
    value["B"] = json::object();
    value["aa"] = "x";
    value[""] = json::array();
    EXPECT_EQ(write_json(value),
              R"({"":[],"B":{},"a":[{"Z":false,"e":2,"z":true,"é":null},1.0],"aa":"x","b":1})");
}

TEST(JsonText, AppendKeepsExistingText) {
    std::string out = "x=";
    vesk_daemon::protocol::append_json(out, json{{"k", "v"}});
    EXPECT_EQ(out, R"(x={"k":"v"})");
}

// Every finite double is written at its shortest round-trip length and reads
// back to the same bits.
TEST(JsonText, RandomDoublesRoundTripAtShortestLength) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = rng();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = format_float(value);

        // Read back through the daemon's own reader.
        auto back = vesk_daemon::protocol::read_json(text);
        ASSERT_TRUE(back.ok()) << text << " -> " << back.error();
        ASSERT_TRUE(back->is_number_float()) << text;
        const double back_value = back->get<double>();
        std::uint64_t back_bits;
        std::memcpy(&back_bits, &back_value, sizeof back_value);
        ASSERT_EQ(back_bits, bits) << text;

        // Shortest: no text with one significant digit fewer reads back to
        // the same value.
        std::string digits;
        for (char c : text.substr(0, text.find('e'))) {
            if (c >= '0' && c <= '9') digits += c;
        }
        const auto first = digits.find_first_not_of('0');
        const auto last = digits.find_last_not_of('0');
        ASSERT_NE(first, std::string::npos) << text;
        const auto significant = static_cast<int>(last - first + 1);
        if (significant > 1) {
            char shorter[40];
            const auto end = std::to_chars(shorter, shorter + sizeof shorter, value, std::chars_format::scientific,
                                           significant - 2)
                                 .ptr;
            double shorter_value = 0;
            std::from_chars(shorter, end, shorter_value);
            ASSERT_NE(shorter_value, value) << text << " vs " << std::string(shorter, end);
        }
        ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
    }
}

}  // namespace
