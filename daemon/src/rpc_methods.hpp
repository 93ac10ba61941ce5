// The JSON-RPC methods the daemon answers: initialize, tools/list and
// tools/call.
#pragma once

#include <nlohmann/json.hpp>

#include "daemon/src/handlers/session.hpp"
#include "daemon/src/handlers/state.hpp"
#include "daemon/src/protocol/messages.hpp"

namespace vesk_daemon::server {

// The result of initialize: the requested "protocolVersion" when it is one
// of the four accepted versions, else "2025-11-25"; empty tool capabilities;
// the server's name and version. Changes no state.
nlohmann::json initialize_result(const nlohmann::json& params);

// A tool's value as the tools/call result: one text item holding the value's
// compact JSON text. dispatch answers tools/call with the same result, built
// as a text-item response (protocol::Response::text_item).
nlohmann::json tool_result(const nlohmann::json& value);

// Runs the request's method and builds its response: a result with the
// request's id, or an error with code -32603 and the error's text (an
// unknown method is InvalidArgument "unknown method: <method>").
protocol::Response dispatch(protocol::Request request, const handlers::DaemonState& state,
                            handlers::ClientSession& session);

}  // namespace vesk_daemon::server
