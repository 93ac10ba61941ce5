#include "daemon/src/rpc_methods.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "daemon/src/dispatch.hpp"
#include "daemon/src/handlers/definitions.hpp"
#include "daemon/src/protocol/json_text.hpp"

namespace vesk_daemon::server {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kProtocolVersions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// The methods other than tools/call.
vesk_core::Result<json> run_method(const protocol::Request& request) {
    if (request.method == "initialize") return initialize_result(request.params);
    if (request.method == "tools/list") return json{{"tools", handlers::tool_definitions()}};
    return vesk_core::VeskError::invalid_argument("unknown method: " + request.method);
}

}  // namespace

json initialize_result(const json& params) {
    std::string_view version = kProtocolVersions[0];
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            const auto& requested = it->get_ref<const std::string&>();
            for (std::string_view accepted : kProtocolVersions)
                if (requested == accepted) version = accepted;
        }
    }
    return json{{"capabilities", {{"tools", json::object()}}},
                {"protocolVersion", version},
                {"serverInfo", {{"name", "vesk-run"}, {"version", "0.1.0"}}}};
}

json tool_result(const json& value) {
    return json{{"content", json::array({json{{"text", protocol::write_json(value)}, {"type", "text"}}})}};
}

protocol::Response dispatch(protocol::Request request, const handlers::DaemonState& state,
                            handlers::ClientSession& session) {
    if (request.method == "tools/call") {
        // The tool's value goes into the answer's text item when the line
        // is written: an image's Base64 is written once, straight there.
        auto value = dispatch_tool_call(state, session, request.params);
        if (!value)
            return protocol::Response::error(std::move(request.id), protocol::kInternalError, value.error().text());
        return protocol::Response::text_item(std::move(request.id), std::move(*value));
    }
    auto value = run_method(request);
    if (!value) return protocol::Response::error(std::move(request.id), protocol::kInternalError, value.error().text());
    return protocol::Response::result(std::move(request.id), std::move(*value));
}

}  // namespace vesk_daemon::server
