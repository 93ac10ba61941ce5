// Reading what the accessibility tools answer: the elements of a window
// state, and the error when an application cannot be walked within the
// engine's bounds (hung, silent, cyclic or too large).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace a11y_answers
