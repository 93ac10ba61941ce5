#include "daemon/src/protocol/messages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/src/protocol/json_text.hpp"
#include "daemon/src/rpc_methods.hpp"

namespace {

using nlohmann::json;
using vesk_daemon::protocol::kInternalError;
using vesk_daemon::protocol::kParseError;
using vesk_daemon::protocol::read_request;
using vesk_daemon::protocol::Response;
using vesk_daemon::protocol::write_response;

std::string text_of(const Response& response) {
    auto text = write_response(response);
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::string();
}

TEST(JsonResponse, EnvelopeOrderAndAbsentMembers) {
    struct Case {
        Response response;
        const char* text;
    };
    json result = json::object();
    result["b"] = 1;
    result["a"] = json{{"y", 1.0}, {"x", "\n"}};
    const Case cases[] = {
        {Response::result(json("a"), result), R"({"jsonrpc":"2.0","id":"a","result":{"a":{"x":"\n","y":1.0},"b":1}})"},
        {Response::result(json(1), json{{"tools", json::array()}}), R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})"},
        // A null result is present; only an absent member is left out.
        {Response::result(json(7), nullptr), R"({"jsonrpc":"2.0","id":7,"result":null})"},
        {Response::result(std::nullopt, json(0.1)), R"({"jsonrpc":"2.0","result":0.1})"},
        {Response::error(json(3), kInternalError, "invalid argument: unknown method: ping"),
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"invalid argument: unknown method: ping"}})"},
        {Response::error(std::nullopt, kParseError, "say \"x\"\t\x01"),
         R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"say \"x\"\t\u0001"}})"},
        {Response::error(json{{"z", 1}, {"a", json::array({json{{"d", 1}, {"c", 2}}})}}, kInternalError, "e"),
         R"({"jsonrpc":"2.0","id":{"a":[{"c":2,"d":1}],"z":1},"error":{"code":-32603,"message":"e"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.response), c.text);
}

TEST(JsonResponse, ExactlyOneOfResultAndError) {
    const auto ok = Response::result(json(1), json::object());
    EXPECT_EQ(ok.jsonrpc(), "2.0");
    EXPECT_TRUE(ok.result_value().has_value());
    EXPECT_FALSE(ok.rpc_error().has_value());
    const auto failed = Response::error(json(1), kInternalError, "m");
    EXPECT_FALSE(failed.result_value().has_value());
    ASSERT_TRUE(failed.rpc_error().has_value());
    EXPECT_EQ(failed.rpc_error()->code, -32603);
    EXPECT_EQ(failed.rpc_error()->message, "m");
}

// The answer to a line holding only {"id":1}: no id member, code -32700.
TEST(JsonResponse, AnswerToAnUnreadableLine) {
    auto request = read_request("{\"id\":1}\n");
    ASSERT_FALSE(request.ok());
    const auto response = Response::error(std::nullopt, kParseError, "invalid json: " + request.error());
    EXPECT_EQ(text_of(response),
              R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"invalid json: missing field `method` at line 1 column 8"}})");
}

// The id goes back as the same value, written anew: keys sorted, numbers
// and escapes in the writer's own form.
TEST(JsonResponse, IdIsEchoedAsTheSameValue) {
    struct Case {
        const char* line;
        const char* text;
    };
    const Case cases[] = {
        {R"({"id":{"z":[1,{"b":0,"a":1}],"a":"\u00e9\/"},"method":"m"})",
         R"({"jsonrpc":"2.0","id":{"a":"é/","z":[1,{"a":1,"b":0}]},"result":true})"},
        {R"({"id":[3,"x",null],"method":"m"})", R"({"jsonrpc":"2.0","id":[3,"x",null],"result":true})"},
        {R"({"id":1.50,"method":"m"})", R"({"jsonrpc":"2.0","id":1.5,"result":true})"},
        {R"({"id":1E2,"method":"m"})", R"({"jsonrpc":"2.0","id":100.0,"result":true})"},
        {R"({"id":-0,"method":"m"})", R"({"jsonrpc":"2.0","id":-0.0,"result":true})"},
        {R"({"id":18446744073709551615,"method":"m"})", R"({"jsonrpc":"2.0","id":18446744073709551615,"result":true})"},
        {R"({"id":"\u001f\u007f","method":"m"})", "{\"jsonrpc\":\"2.0\",\"id\":\"\\u001f\x7f\",\"result\":true}"},
    };
    for (const auto& c : cases) {
        auto request = read_request(c.line);
        ASSERT_TRUE(request.ok()) << c.line << " -> " << request.error();
        EXPECT_EQ(text_of(Response::result(request->id, true)), c.text) << c.line;
    }
}

// A text-item answer is written in one pass; it must read exactly as the
// answer whose result holds the value's text as a string, whatever the
// value holds: escapes at both depths, ill-formed UTF-8, image bytes.
TEST(JsonResponse, TextItemReadsAsTheValueTextInAString) {
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
    const json values[] = {
        json{{"success", true}},
        json::object(),
        json{{"data", json::binary(bytes)}, {"mimeType", "image/png"}, {"zoom", {{"scale", 0.25}}}},
        json{{"data", json::binary({})}, {"b", json::binary({0xfb, 0xff})}},
        json{{"quote\"key", "back\\slash \"q\" \b\f\n\r\t \x01\x1f \x7f é 中 \xf0\x9f\x98\x80"}},
        json{{"bad", std::string("a\xff\xc3(b\xed\xa0\x80", 8)}},
        json::array({1, -2, 1.5, 1e300, nullptr, "x", json::array({json::object({{"k", "\\\""}})})}),
        json("plain string"),
        json(42),
    };
    for (const auto& value : values) {
        const std::string one_pass = text_of(Response::text_item(json(9), value));
        const std::string two_pass =
            text_of(Response::result(json(9), vesk_daemon::server::tool_result(value)));
        EXPECT_EQ(one_pass, two_pass);
        // And the text item reads back as the value's own text.
        const json line = json::parse(one_pass);
        EXPECT_EQ(line["result"]["content"][0]["text"].get<std::string>(), vesk_daemon::protocol::write_json(value));
    }
    const auto answer = Response::text_item(json(1), json{{"a", 1}});
    EXPECT_FALSE(answer.result_value().has_value());
    EXPECT_FALSE(answer.rpc_error().has_value());
    EXPECT_EQ(text_of(answer), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\"a\":1}","type":"text"}]}})");
}

}  // namespace
