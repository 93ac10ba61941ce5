// The catalogue of the 34 tools that tools/list publishes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk_daemon::tools {

// The 34 tool entries in their fixed order, each an object with "name",
// "description", "inputSchema" and "annotations". Built anew on every call.
std::vector<nlohmann::json> tool_definitions();

// One catalogue entry: the schema loses its top-level "$schema" and
// "title", and the behaviour hints follow from the name.
nlohmann::json tool_def(const std::string& name, const std::string& description, nlohmann::json input_schema);

}  // namespace vesk_daemon::tools
