#include "daemon/src/protocol/messages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "daemon/src/protocol/json_text.hpp"

namespace {

using nlohmann::json;
using vesk_daemon::protocol::read_request;
using vesk_daemon::protocol::write_json;

// Lines arrive with their line feed.
std::string line(std::string text) { return text + "\n"; }

struct Accepted {
    std::string line;
    std::optional<json> id;
    std::string method;
    json params;
};

TEST(JsonRequest, AcceptedLines) {
    const Accepted cases[] = {
        {line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"), json(1), "tools/list", nullptr},
        {line(R"({"method":"tools/list"})"), std::nullopt, "tools/list", nullptr},
        {line(R"({"method":"tools/list","id":null})"), std::nullopt, "tools/list", nullptr},
        {line(R"({"id":1,"method":"m","jsonrpc":"1.0","extra":[1,{"a":[]}]})"), json(1), "m", nullptr},
        {line(R"({"jsonrpc":{"any":"thing"},"method":"m"})"), std::nullopt, "m", nullptr},
        {line(R"([7,"initialize",{"protocolVersion":"2024-11-05"}])"), json(7), "initialize",
         json{{"protocolVersion", "2024-11-05"}}},
        {line(R"([null,"tools/list"])"), std::nullopt, "tools/list", nullptr},
        {line(R"([1,"m",null])"), json(1), "m", nullptr},
        {R"({"id":1,"method":"m"})" + std::string("   \r\n"), json(1), "m", nullptr},
        {R"({"id":1,"method":"m"})", json(1), "m", nullptr},  // last line without a line feed
        {line(" \t{ \"method\" : \"m\" , \"params\" : [ 1 , 2 ] } "), std::nullopt, "m", json::array({1, 2})},
        {line(R"({"params":{"b":1,"a":2,"b":3},"method":"m"})"), std::nullopt, "m", json{{"a", 2}, {"b", 3}}},
        {line(R"({"id":"abc","method":"m"})"), json("abc"), "m", nullptr},
        {line(R"({"id":false,"method":"m"})"), json(false), "m", nullptr},
        {line(R"({"id":-2.5,"method":"m"})"), json(-2.5), "m", nullptr},
        {line(R"({"id":[1,{"b":2,"a":1}],"method":"m"})"), json::array({1, json{{"a", 1}, {"b", 2}}}), "m",
         nullptr},
        {line(R"({"\u006dethod":"m","\u0069d":3})"), json(3), "m", nullptr},
        {line(R"({"method":"\ud83d\ude00\u00e9\/\b\"","params":"caf\u00e9"})"), std::nullopt,
         "\xf0\x9f\x98\x80\xc3\xa9/\b\"", json("caf\xc3\xa9")},
        {line(R"({"method":"caf)" "\xc3\xa9" R"("})"), std::nullopt, "caf\xc3\xa9", nullptr},
        // Ignored members may hold lone surrogates; only read strings are checked.
        {line(R"({"method":"m","x":"\udc00\ud800"})"), std::nullopt, "m", nullptr},
    };
    for (const auto& c : cases) {
        auto request = read_request(c.line);
        ASSERT_TRUE(request.ok()) << c.line << " -> " << request.error();
        EXPECT_EQ(request->id, c.id) << c.line;
        EXPECT_EQ(request->method, c.method) << c.line;
        EXPECT_EQ(request->params, c.params) << c.line;
    }
}

struct Refused {
    std::string line;
    const char* message;
};

TEST(JsonRequest, RefusedLinesAndTheirMessages) {
    const Refused cases[] = {
        // Shape of the request.
        {line(R"({"id":1})"), "missing field `method` at line 1 column 8"},
        {line(R"({"Method":"m"})"), "missing field `method` at line 1 column 14"},
        {line(R"({"id":1,"id":2,"method":"m"})"), "duplicate field `id` at line 1 column 12"},
        {line(R"({"method":"a","method":"b"})"), "duplicate field `method` at line 1 column 22"},
        {line(R"({"method":"a","params":1,"params":2})"), "duplicate field `params` at line 1 column 33"},
        {line(R"({"id":1,"id"})"), "duplicate field `id` at line 1 column 13"},
        {line(R"([])"), "invalid length 0, expected struct Request with 3 elements at line 1 column 2"},
        {line(R"(["x"])"), "invalid length 1, expected struct Request with 3 elements at line 1 column 5"},
        {line(R"([1,"m",null,4])"), "trailing characters at line 1 column 13"},
        {line(R"([1,"m",null x])"), "trailing characters at line 1 column 13"},
        {line(R"([1,"m",null,])"), "trailing comma at line 1 column 13"},
        {line(R"([1,"m",])"), "trailing comma at line 1 column 8"},
        {line(R"([1 "m"])"), "expected `,` or `]` at line 1 column 4"},
        {line(R"({"method":5})"), "invalid type: integer `5`, expected a string at line 1 column 11"},
        {line(R"({"method":-5})"), "invalid type: integer `-5`, expected a string at line 1 column 12"},
        {line(R"({"method":null})"), "invalid type: null, expected a string at line 1 column 14"},
        {line(R"({"method":true})"), "invalid type: boolean `true`, expected a string at line 1 column 14"},
        {line(R"({"method":[1]})"), "invalid type: sequence, expected a string at line 1 column 10"},
        {line(R"({"method":{}})"), "invalid type: map, expected a string at line 1 column 10"},
        {line(R"([1,2.5e0])"), "invalid type: floating point `2.5`, expected a string at line 1 column 8"},
        {line("5"), "invalid type: integer `5`, expected struct Request at line 1 column 1"},
        {line("null"), "invalid type: null, expected struct Request at line 1 column 4"},
        {line("true"), "invalid type: boolean `true`, expected struct Request at line 1 column 4"},
        {line("false"), "invalid type: boolean `false`, expected struct Request at line 1 column 5"},
        {line("-0"), "invalid type: floating point `-0.0`, expected struct Request at line 1 column 2"},
        {line("1e16"), "invalid type: floating point `1e+16`, expected struct Request at line 1 column 4"},
        {line(R"("a\"b\tc\u0001\u00e9\u0301")"),
         R"(invalid type: string "a\"b\tc\u{1}é\u{301}", expected struct Request at line 1 column 27)"},
        // After the value.
        {line(R"({"id":1,"method":"m"} x)"), "trailing characters at line 1 column 23"},
        {line(R"({"id":1,"method":"m"}{"id":2,"method":"m"})"), "trailing characters at line 1 column 22"},
        // Syntax.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {line("[1"), "EOF while parsing a list at line 2 column 0"},
        {line(R"({"method":"m","params":[1,2)"), "EOF while parsing a list at line 2 column 0"},
        {line(R"({"method":"m")"), "EOF while parsing an object at line 2 column 0"},
        {line("{"), "EOF while parsing an object at line 2 column 0"},
        {R"({"method":"m)", "EOF while parsing a string at line 1 column 12"},
        {R"({"method":"\)", "EOF while parsing a string at line 1 column 12"},
        {R"({"method":"\u12)", "EOF while parsing a string at line 1 column 15"},
        {line(R"({"method":)"), "EOF while parsing a value at line 2 column 0"},
        {line(R"({"method":"m",)"), "EOF while parsing a value at line 2 column 0"},
        {line(R"({"method" "m"})"), "expected `:` at line 1 column 11"},
        {line(R"({"method":"m" "id":1})"), "expected `,` or `}` at line 1 column 15"},
        {line(R"({"method":"m","id":nul})"), "expected ident at line 1 column 23"},
        {line(R"({"method":"m","params":tru)"), "expected ident at line 2 column 0"},
        {R"({"method":"m","params":fals)", "EOF while parsing a value at line 1 column 27"},
        {line(R"({"method":"m","params":x})"), "expected value at line 1 column 24"},
        {line("x"), "expected value at line 1 column 1"},
        {line(R"({"method":"m","params":[,1]})"), "expected value at line 1 column 25"},
        {line(R"({"method":"\x"})"), "invalid escape at line 1 column 13"},
        {line(R"({"method":"\u12"})"), "invalid escape at line 1 column 17"},
        {line(R"({"method":"m","params":01})"), "invalid number at line 1 column 25"},
        {line(R"({"method":"m","params":-x})"), "invalid number at line 1 column 25"},
        {line(R"({"method":"m","params":1.})"), "invalid number at line 1 column 26"},
        {line(R"({"method":"m","params":1e+})"), "invalid number at line 1 column 27"},
        {line(R"({"method":"m","params":1e400})"), "number out of range at line 1 column 28"},
        {line(R"({"method":"m","params":-1e400})"), "number out of range at line 1 column 29"},
        {line("{\"method\":\"a\tb\"}"),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
        {line(R"({"method":"abc)"),
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {line(R"({1:2})"), "key must be a string at line 1 column 2"},
        {line(R"({"method":"m","params":{"a":1,2:3}})"), "key must be a string at line 1 column 31"},
        {line(R"({"method":"\udc00"})"), "lone leading surrogate in hex escape at line 1 column 17"},
        {line(R"({"method":"\ud800\u0041"})"), "lone leading surrogate in hex escape at line 1 column 23"},
        {line(R"({"method":"\ud800x"})"), "unexpected end of hex escape at line 1 column 18"},
        {line(R"({"method":"\ud800\n"})"), "unexpected end of hex escape at line 1 column 19"},
        {line(R"({"method":"m",})"), "trailing comma at line 1 column 15"},
        {line(R"({"method":"m","params":[1,]})"), "trailing comma at line 1 column 27"},
        {line(R"({"method":"m","params":{"a":1,}})"), "trailing comma at line 1 column 31"},
        // Ignored members are checked for well-formedness with the same
        // messages, except that a comma before a closing bracket is an
        // expected value (or key) there.
        {line(R"({"method":"m","x":[1,]})"), "expected value at line 1 column 22"},
        {line(R"({"method":"m","x":{"a":1,}})"), "key must be a string at line 1 column 26"},
        {line(R"({"method":"m","x":[1 2]})"), "expected `,` or `]` at line 1 column 22"},
        {line(R"({"method":"m","x":{"a" 1}})"), "expected `:` at line 1 column 24"},
        {line(R"({"method":"m","x":{"a":1 "b":2}})"), "expected `,` or `}` at line 1 column 26"},
        {line(R"({"method":"m","x":"\q"})"), "invalid escape at line 1 column 21"},
        {line(R"({"method":"m","x":01})"), "invalid number at line 1 column 20"},
        {line(R"({"method":"m","x":nulL})"), "expected ident at line 1 column 22"},
        {line(R"({"method":"m","x":[)"), "EOF while parsing a list at line 2 column 0"},
        {line(R"({"method":"m","x":{"a":1)"), "EOF while parsing an object at line 2 column 0"},
        // The first fault in text order wins.
        {line(R"({"method":5,"method":"m"})"), "invalid type: integer `5`, expected a string at line 1 column 11"},
        {line(R"({"id":1} x)"), "missing field `method` at line 1 column 8"},
        {line(R"({"id":1,"id":[)"), "duplicate field `id` at line 1 column 12"},
        {line(R"({"method":[1,]})"), "invalid type: sequence, expected a string at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto request = read_request(c.line);
        ASSERT_FALSE(request.ok()) << c.line;
        EXPECT_EQ(request.error(), c.message) << c.line;
    }
}

// Depth 127 (the request's own object or array counted as 1) is accepted,
// depth 128 refused, in read values and in ignored members alike.
TEST(JsonRequest, NestingDepthLimit) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string params = R"({"method":"m","params":)";  // 23 bytes
    const std::string ignored = R"({"method":"m","x":)";      // 18 bytes

    auto ok = read_request(line(params + nested(126) + "}"));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(write_json(ok->params), nested(126));
    auto too_deep = read_request(line(params + nested(127) + "}"));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 150");

    EXPECT_TRUE(read_request(line(ignored + nested(126) + "}")).ok());
    auto ignored_too_deep = read_request(line(ignored + nested(127) + "}"));
    ASSERT_FALSE(ignored_too_deep.ok());
    EXPECT_EQ(ignored_too_deep.error(), "recursion limit exceeded at line 1 column 145");

    std::string objects = R"({"method":"m","x":)";
    for (int i = 0; i < 127; ++i) objects += R"({"a":)";
    auto objects_too_deep = read_request(line(objects));
    ASSERT_FALSE(objects_too_deep.ok());
    EXPECT_EQ(objects_too_deep.error(), "recursion limit exceeded at line 1 column " + std::to_string(18 + 126 * 5 + 1));

    auto positional = read_request(line(std::string(128, '[')));
    ASSERT_FALSE(positional.ok());
    EXPECT_EQ(positional.error(), "recursion limit exceeded at line 1 column 128");
    auto positional_ok = read_request(line("[" + nested(126) + R"(,"m"])"));
    ASSERT_TRUE(positional_ok.ok()) << positional_ok.error();
}

// A hostile line of 100k brackets is refused at the depth limit without
// exhausting the stack, wherever it stands.
TEST(JsonRequest, HundredThousandBracketsAreRefused) {
    const std::string deep(100000, '[');
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += R"({"a":)";
        return s;
    }();
    for (const std::string& text : {deep, R"({"method":"m","params":)" + deep, R"({"method":"m","x":)" + deep,
                                    R"({"method":"m","x":)" + deep_objects, R"({"id":)" + deep}) {
        auto request = read_request(line(text));
        ASSERT_FALSE(request.ok());
        EXPECT_EQ(request.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << request.error();
    }
}

}  // namespace
