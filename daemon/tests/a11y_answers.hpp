// Reading what the accessibility tools answer: the elements of a window
// state, and the error when an application cannot be walked within the
// engine's bounds (hung, silent, cyclic or too large).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/daemon_process.hpp"
#include "testing/process_watch.hpp"

namespace a11y_answers {

// The start of the error text the agent sees.
inline const std::string bounds_error = "invalid argument: accessibility tree walk exceeded its bounds (";

inline bool starts_with(const nlohmann::json& value, const std::string& prefix) {
    return value.is_string() && value.get<std::string>().rfind(prefix, 0) == 0;
}

// The first element of one of the roles (and the name, when given); an
// empty object, and a test failure, when there is none.
inline nlohmann::json find_element(const nlohmann::json& elements, const std::vector<std::string>& roles,
                                   const std::optional<std::string>& name = {}) {
    for (const nlohmann::json& e : elements) {
        if (std::find(roles.begin(), roles.end(), e["role"]) == roles.end()) continue;
        if (name && e["name"] != *name) continue;
        return e;
    }
    ADD_FAILURE() << "no element of role " << roles.front() << " named " << name.value_or("(any)");
    return nlohmann::json::object();
}

// A tool call whose time, and the peak memory of the daemon that `watch`
// watches, are printed as a "[ measured ]" line; `elapsed` receives the time.
inline nlohmann::json measured_call(vesk_testing::LineClient& client, const vesk_testing::ProcessWatch& watch,
                                    const std::string& tool, const nlohmann::json& args, std::chrono::seconds wait,
                                    std::chrono::milliseconds& elapsed) {
    const auto start = std::chrono::steady_clock::now();
    nlohmann::json answer = client.call_tool(tool, args, wait);
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "[ measured ] " << testing::UnitTest::GetInstance()->current_test_info()->name() << " " << tool
              << ": answered in " << elapsed.count() << " ms; daemon peak " << watch.peak_bytes() / (1024 * 1024)
              << " MiB" << std::endl;
    return answer;
}

}  // namespace a11y_answers
