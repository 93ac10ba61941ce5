// What the accessibility tools answer when an application cannot be walked
// within the engine's bounds: hung, silent, cyclic or too large.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace a11y_bounds_answer {

// The start of the error text the agent sees.
inline const std::string bounds_error = "invalid argument: accessibility tree walk exceeded its bounds (";

inline bool starts_with(const nlohmann::json& value, const std::string& prefix) {
    return value.is_string() && value.get<std::string>().rfind(prefix, 0) == 0;
}

}  // namespace a11y_bounds_answer
