#include "daemon/src/protocol/json_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "daemon/src/protocol/json_text.hpp"
#include "daemon/src/protocol/messages.hpp"
#include "core/src/utf8.hpp"

namespace {

using nlohmann::json;
using vesk_daemon::protocol::read_json;
using vesk_daemon::protocol::read_request;
using vesk_daemon::protocol::write_json;

TEST(JsonReader, NumbersKeepTheirKindAndValue) {
    using value_t = json::value_t;
    struct Case {
        std::string text;
        value_t kind;
        std::string written;
    };
    const Case cases[] = {
        {"0", value_t::number_unsigned, "0"},
        {"42", value_t::number_unsigned, "42"},
        {"-1", value_t::number_integer, "-1"},
        {"-0", value_t::number_float, "-0.0"},
        {"18446744073709551615", value_t::number_unsigned, "18446744073709551615"},
        {"18446744073709551616", value_t::number_float, "1.8446744073709552e19"},
        {"-9223372036854775808", value_t::number_integer, "-9223372036854775808"},
        {"-9223372036854775809", value_t::number_float, "-9.223372036854776e18"},
        {"-18446744073709551615", value_t::number_float, "-1.8446744073709552e19"},
        {"9007199254740993", value_t::number_unsigned, "9007199254740993"},
        {"9007199254740993.0", value_t::number_float, "9007199254740992.0"},
        {"1.0", value_t::number_float, "1.0"},
        {"1e2", value_t::number_float, "100.0"},
        {"1E+2", value_t::number_float, "100.0"},
        {"0.1", value_t::number_float, "0.1"},
        {"-0.0", value_t::number_float, "-0.0"},
        {"123.456e-2", value_t::number_float, "1.23456"},
        {"1.5e-7", value_t::number_float, "1.5e-7"},
        {"2.2250738585072011e-308", value_t::number_float, "2.225073858507201e-308"},
        {"1.7976931348623157e308", value_t::number_float, "1.7976931348623157e308"},
        {"4.9e-324", value_t::number_float, "5e-324"},
        {"2.4703282292062328e-324", value_t::number_float, "5e-324"},
        {"2.4703282292062327e-324", value_t::number_float, "0.0"},
        {"1e-400", value_t::number_float, "0.0"},
        {"-1e-400", value_t::number_float, "-0.0"},
        {"0e99999999999", value_t::number_float, "0.0"},
        {"1e-99999999999", value_t::number_float, "0.0"},
        {"-1e-99999999999", value_t::number_float, "-0.0"},
        {"123456789012345678901234567890", value_t::number_float, "1.2345678901234568e29"},
        {"0.000000000000000000000000000001e30", value_t::number_float, "1.0"},
        {"1" + std::string(400, '0') + "e-400", value_t::number_float, "1.0"},
        {"0." + std::string(1000, '0') + "1e1001", value_t::number_float, "1.0"},
    };
    for (const auto& c : cases) {
        auto value = read_json(c.text);
        ASSERT_TRUE(value.ok()) << c.text << " -> " << value.error();
        EXPECT_EQ(value->type(), c.kind) << c.text;
        EXPECT_EQ(write_json(*value), c.written) << c.text;
    }
}

TEST(JsonReader, RefusalsWithPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"1e99999999999", "number out of range at line 1 column 12"},
        {"-1e99999999999", "number out of range at line 1 column 13"},
        {"1.7976931348623159e308", "number out of range at line 1 column 22"},
        {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
        {"[1,2] 3", "trailing characters at line 1 column 7"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"[1,\n2,\n x]", "expected value at line 3 column 2"},
        {"{\"a\":\n\n", "EOF while parsing a value at line 3 column 0"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        auto value = read_json(c.text);
        ASSERT_FALSE(value.ok()) << c.text;
        EXPECT_EQ(value.error(), c.message) << c.text;
    }
    EXPECT_TRUE(read_json(std::string(127, '[') + std::string(127, ']')).ok());
}

// ---- random values: written, read back, written again identically

std::string random_utf8(std::mt19937_64& rng) {
    static const std::uint32_t specials[] = {0, 0x1f, '"', '\\', '/', 0x7f, 0xe9, 0x2028, 0xfffd, 0x1f600, 0x10ffff};
    std::string out;
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
        std::uint32_t cp;
        switch (rng() % 4) {
            case 0: cp = specials[rng() % std::size(specials)]; break;
            case 1: cp = static_cast<std::uint32_t>(rng() % 0x80); break;
            default: cp = static_cast<std::uint32_t>(rng() % 0x110000); break;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'x';
        vesk_core::utf8::append(out, cp);
    }
    return out;
}

json random_value(std::mt19937_64& rng, int depth) {
    switch (rng() % (depth > 5 ? 6 : 8)) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        case 2: return static_cast<std::uint64_t>(rng() >> (rng() % 64));
        case 3: return -static_cast<std::int64_t>(rng() >> (1 + rng() % 63)) - 1;
        case 4: {
            double d;
            do {
                const std::uint64_t bits = rng();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            return d;
        }
        case 5: return random_utf8(rng);
        case 6: {
            json array = json::array();
            for (int n = static_cast<int>(rng() % 4); n > 0; --n) array.push_back(random_value(rng, depth + 1));
            return array;
        }
        default: {
            json object = json::object();
            for (int n = static_cast<int>(rng() % 4); n > 0; --n) object[random_utf8(rng)] = random_value(rng, depth + 1);
            return object;
        }
    }
}

TEST(JsonReader, RandomValuesRoundTrip) {
    std::mt19937_64 rng(2024);
    for (int i = 0; i < 5000; ++i) {
        const json value = random_value(rng, 0);
        const std::string text = write_json(value);
        auto back = read_json(text);
        ASSERT_TRUE(back.ok()) << text << " -> " << back.error();
        ASSERT_EQ(*back, value) << text;
        ASSERT_EQ(write_json(*back), text);
    }
}

// ---- hostile input: the reader always returns, and a refusal names a
// position inside the text.

void expect_well_placed(const std::string& text, const std::string& message) {
    // "<message> at line L column C"
    const std::size_t at = message.rfind(" at line ");
    ASSERT_NE(at, std::string::npos) << message;
    ASSERT_GT(at, 0u) << message;
    std::size_t line = 0, column = 0;
    char rest = 0;
    ASSERT_EQ(std::sscanf(message.c_str() + at, " at line %zu column %zu%c", &line, &column, &rest), 2) << message;
    ASSERT_EQ(message.substr(at), " at line " + std::to_string(line) + " column " + std::to_string(column));
    ASSERT_GE(line, 1u) << message;
    std::size_t start = 0;
    for (std::size_t l = 1; l < line; ++l) {
        start = text.find('\n', start);
        ASSERT_NE(start, std::string::npos) << message;
        ++start;
    }
    const std::size_t end = text.find('\n', start);
    const std::size_t line_length = (end == std::string::npos ? text.size() : end + 1) - start;
    ASSERT_LE(column, line_length) << message;
}

void check_input(const std::string& text) {
    auto value = read_json(text);
    if (value.ok()) {
        auto again = read_json(write_json(*value));
        ASSERT_TRUE(again.ok()) << write_json(*value);
        ASSERT_EQ(write_json(*again), write_json(*value));
    } else {
        expect_well_placed(text, value.error());
    }
    auto request = read_request(text);
    if (!request.ok()) expect_well_placed(text, request.error());
}

TEST(JsonReader, RandomBytesAreRefusedOrRead) {
    static const char* const tokens[] = {"{",  "}",   "[",    "]",      ",",  ":",       "\"",   "\\",   "\\u",
                                         "d8", "00",  "dc",   "0",      "1",  "9",       "-",    "+",    ".",
                                         "e",  "E",   "true", "null",   "fa", "\"id\"", "\"method\"", "\"params\"",
                                         " ",  "\n",  "\t",   "\r",     "x",  "\xc3\xa9", "\xff", "\x01"};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) {
            if (rng() % 8 == 0) {
                text += static_cast<char>(rng() & 0xFF);
            } else {
                text += tokens[rng() % std::size(tokens)];
            }
        }
        ASSERT_NO_FATAL_FAILURE(check_input(text)) << text;
    }
}

TEST(JsonReader, MutatedRequestsAreRefusedOrRead) {
    const std::string corpus[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vesk_click","arguments":{"x":1.5,"y":-2,"s":"\u00e9\n"}}})",
        R"([7,"initialize",{"protocolVersion":"2024-11-05","capabilities":{}}])",
        R"({"method":"m","x":[[{"a":[1e5,-0.0,"\ud83d\ude00"]}],true,null]})",
    };
    std::mt19937_64 rng(99);
    for (int i = 0; i < 20000; ++i) {
        std::string text = corpus[rng() % std::size(corpus)] + "\n";
        for (int m = 1 + static_cast<int>(rng() % 4); m > 0; --m) {
            const std::size_t pos = rng() % (text.size() + 1);
            const char byte = "{}[],:\"\\-.e0u \n"[rng() % 15];
            switch (rng() % 3) {
                case 0: if (pos < text.size()) text.erase(pos, 1); break;
                case 1: text.insert(pos, 1, byte); break;
                default: if (pos < text.size()) text[pos] = byte; break;
            }
        }
        ASSERT_NO_FATAL_FAILURE(check_input(text)) << text;
    }
}

}  // namespace
