// The switch from a tools/call to the tool's handler.
#pragma once

#include <nlohmann/json.hpp>

#include "core/src/error.hpp"
#include "daemon/src/handlers/session.hpp"
#include "daemon/src/handlers/state.hpp"

namespace vesk_daemon::server {

// Reads the tool name from params["name"] (InvalidArgument "tool name
// required" unless it is a string), matches it exactly against the 34 tool
// names (InvalidArgument "unknown tool: <name>" otherwise) and runs the
// handler with params["arguments"] (null when absent). The handler's value
// or error comes back unchanged.
vesk_core::Result<nlohmann::json> dispatch_tool_call(const handlers::DaemonState& state,
                                                     handlers::ClientSession& session,
                                                     const nlohmann::json& params);

}  // namespace vesk_daemon::server
