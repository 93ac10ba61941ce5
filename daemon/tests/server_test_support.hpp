// Helpers of the tests that drive the real daemon.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/daemon_process.hpp"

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

// A tool call that is expected to succeed (a creation that met a taken
// display number is repeated); the tool's value, or {"error": text} after
// a test failure.
inline nlohmann::json call_ok(vesk_testing::LineClient& client, const std::string& tool,
                              const nlohmann::json& arguments) {
    nlohmann::json value = client.call_tool(tool, arguments, std::chrono::seconds(60));
    for (int i = 0; i < 5 && taken_display_number(value); ++i)
        value = client.call_tool(tool, arguments, std::chrono::seconds(60));
    EXPECT_FALSE(value.contains("error")) << tool << ": " << value;
    return value;
}

}  // namespace vesk_server_testing
