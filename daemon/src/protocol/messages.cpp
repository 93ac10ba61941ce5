#include "daemon/src/protocol/messages.hpp"

#include <utility>

#include "daemon/src/protocol/json_reader.hpp"
#include "daemon/src/protocol/json_text.hpp"

namespace vesk_daemon::protocol {

namespace {

constexpr const char* kLengthExpectation = ", expected struct Request with 3 elements";

// Object form: "id", "method" and "params" by exact key, every other member
// checked and dropped.
Request read_members(JsonReader& reader) {
    std::optional<std::optional<nlohmann::json>> id;
    std::optional<std::string> method;
    std::optional<nlohmann::json> params;
    bool first = true;
    while (reader.next_member(first)) {
        const std::string key = reader.read_key();
        if (key == "id" || key == "method" || key == "params") {
            const bool seen = key == "id" ? id.has_value() : key == "method" ? method.has_value() : params.has_value();
            if (seen) throw JsonFault{"duplicate field `" + key + "`"};
        }
        reader.expect_colon();
        if (key == "id") {
            id = reader.read_optional_value();
        } else if (key == "method") {
            method = reader.read_string_value();
        } else if (key == "params") {
            params = reader.read_value();
        } else {
            reader.skip_value();
        }
    }
    if (!method) throw JsonFault{"missing field `method`"};
    return Request{id.value_or(std::nullopt), std::move(*method), params ? std::move(*params) : nlohmann::json()};
}

// Positional form: [id, method] or [id, method, params].
Request read_elements(JsonReader& reader) {
    Request request;
    bool first = true;
    if (!reader.next_element(first)) throw JsonFault{std::string("invalid length 0") + kLengthExpectation};
    request.id = reader.read_optional_value();
    if (!reader.next_element(first)) throw JsonFault{std::string("invalid length 1") + kLengthExpectation};
    request.method = reader.read_string_value();
    if (reader.next_element(first)) request.params = reader.read_value();
    return request;
}

Request read_request_value(JsonReader& reader) {
    const auto p = reader.peek_token();
    if (!p) reader.fail_peek("EOF while parsing a value");
    if (*p != '[' && *p != '{') reader.fail_invalid_type("struct Request");
    const bool positional = *p == '[';

    reader.open_nested();
    std::optional<Request> request;
    std::optional<JsonFault> fault;
    try {
        request = positional ? read_elements(reader) : read_members(reader);
    } catch (JsonFault& f) {
        fault = std::move(f);
    }
    reader.close_nested();

    if (fault) {
        // A fault without a position (a missing or repeated field, a wrong
        // length) is placed after the closing bracket when one follows.
        if (!fault->placed) {
            try {
                positional ? reader.end_array() : reader.end_object();
            } catch (const JsonFault&) {
            }
            reader.place(*fault);
        }
        throw std::move(*fault);
    }
    positional ? reader.end_array() : reader.end_object();
    return std::move(*request);
}

}  // namespace

MessageResult<Request> read_request(std::string_view line) {
    JsonReader reader(line);
    try {
        Request request = read_request_value(reader);
        reader.end();
        return request;
    } catch (const JsonFault& fault) {
        return MessageResult<Request>::failure(fault.text());
    }
}

Response Response::result(std::optional<nlohmann::json> id, nlohmann::json value) {
    Response response;
    response.id_ = std::move(id);
    response.result_ = std::move(value);
    return response;
}

Response Response::error(std::optional<nlohmann::json> id, std::int32_t code, std::string message) {
    Response response;
    response.id_ = std::move(id);
    response.error_ = RpcError{code, std::move(message)};
    return response;
}

Response Response::text_item(std::optional<nlohmann::json> id, nlohmann::json value) {
    Response response;
    response.id_ = std::move(id);
    response.text_ = std::move(value);
    return response;
}

namespace {

// Room for the Base64 of the binary values inside `value`, so that a large
// image is written without the line being moved as it grows.
std::size_t base64_room(const nlohmann::json& value) {
    if (value.is_binary()) return (value.get_binary().size() + 2) / 3 * 4;
    std::size_t room = 0;
    if (value.is_structured())
        for (const auto& member : value) room += base64_room(member);
    return room;
}

}  // namespace

MessageResult<std::string> write_response(const Response& response) {
    std::string out;
    if (response.text_value()) out.reserve(base64_room(*response.text_value()) + 4096);
    out += "{\"jsonrpc\":";
    append_json_string(out, response.jsonrpc());
    if (response.id()) {
        out += ",\"id\":";
        append_json(out, *response.id());
    }
    if (response.result_value()) {
        out += ",\"result\":";
        append_json(out, *response.result_value());
    }
    if (response.text_value()) {
        out += ",\"result\":{\"content\":[{\"text\":";
        append_json_text(out, *response.text_value());
        out += ",\"type\":\"text\"}]}";
    }
    if (const auto& error = response.rpc_error()) {
        out += ",\"error\":{\"code\":";
        out += std::to_string(error->code);
        out += ",\"message\":";
        append_json_string(out, error->message);
        out += '}';
    }
    out += '}';
    return out;
}

}  // namespace vesk_daemon::protocol
