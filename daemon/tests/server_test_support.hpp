// Helpers of the tests that drive the real daemon.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vesk_server_testing {

// Whether a display creation failed because its number was taken. Daemons
// of tests that run at the same time take display numbers from their pids
// and can meet on one (the other's X server answers, or ours cannot start);
// the next number is free, so the creation is worth repeating.
inline bool taken_display_number(const std::string& error) {
    return error.find("already in use by another X server") != std::string::npos ||
           error.find("X server exited before accepting connections") != std::string::npos;
}

// The same for a tool answer as LineClient::call_tool gives it.
inline bool taken_display_number(const nlohmann::json& value) {
    return value.contains("error") && taken_display_number(value["error"].get<std::string>());
}

}  // namespace vesk_server_testing
