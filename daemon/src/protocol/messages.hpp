// The JSON-RPC 2.0 message records of the daemon: one request read from a
// line, one response written as a line.
//
//   auto request = read_request(line);            // line end included
//   if (!request) -> Response::error(std::nullopt, kParseError,
//                                    "invalid json: " + request.error())
//   request->id has no value -> a notification: run it, answer nothing.
//   write_response(response) -> one line of text without the line feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/src/protocol/message_result.hpp"

namespace vesk_daemon::protocol {

// Code of a line that is not a readable request.
inline constexpr std::int32_t kParseError = -32700;
// Code of every other failure: unknown methods and failed tool calls.
inline constexpr std::int32_t kInternalError = -32603;

// One request or notification as read from a line.
struct Request {
    // Absent for a notification (a missing "id" or a JSON null).
    std::optional<nlohmann::json> id;
    std::string method;
    // JSON null when the request has none.
    nlohmann::json params;
};

// Reads one received line (its line end may be included) as a request: a JSON
// object with the members "id", "method" and "params" (others, "jsonrpc"
// included, are checked for well-formedness and ignored) or a positional
// array [id, method, params?]. A refusal carries the reader's message with
// its position, e.g. "missing field `method` at line 1 column 8" for
// {"id":1}, or "recursion limit exceeded at line 1 column 128" for a line of
// 128 "[": objects and arrays nest at most 127 deep, the request's own
// counted as 1, ignored members included. Expects well-formed UTF-8 (the connection
// refuses other lines before they get here).
MessageResult<Request> read_request(std::string_view line);

// The error member of a response.
struct RpcError {
    std::int32_t code = 0;
    std::string message;
};

// One answer; exactly one of result (a value or a text item) and error is
// present.
class Response {
public:
    // A success: "jsonrpc" "2.0", the request's id, the method's value.
    static Response result(std::optional<nlohmann::json> id, nlohmann::json value);
    // A failure with a code and a message.
    static Response error(std::optional<nlohmann::json> id, std::int32_t code, std::string message);
    // A success whose result is one text item holding the compact JSON
    // text of `value`: {"content":[{"text":"<text>","type":"text"}]}. The
    // text is written straight into the response line, never built apart.
    static Response text_item(std::optional<nlohmann::json> id, nlohmann::json value);

    const std::string& jsonrpc() const { return jsonrpc_; }
    const std::optional<nlohmann::json>& id() const { return id_; }
    const std::optional<nlohmann::json>& result_value() const { return result_; }
    const std::optional<RpcError>& rpc_error() const { return error_; }
    // The value of a text-item result (result_value() is then absent).
    const std::optional<nlohmann::json>& text_value() const { return text_; }

private:
    Response() = default;
    std::string jsonrpc_ = "2.0";
    std::optional<nlohmann::json> id_;
    std::optional<nlohmann::json> result_;
    std::optional<nlohmann::json> text_;
    std::optional<RpcError> error_;
};

// The response as one compact line without the line end: members in the
// order "jsonrpc", "id", "result", "error", absent ones left out, the error
// as {"code":..,"message":..}; values inside written by `write_json`. Never
// fails (the result type only keeps the connection's error path).
MessageResult<std::string> write_response(const Response& response);

}  // namespace vesk_daemon::protocol
