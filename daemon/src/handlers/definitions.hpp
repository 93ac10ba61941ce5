// The tool catalogue as the server publishes it for tools/list.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace vesk_daemon::handlers {

// The catalogue's 34 tool definitions, unchanged and in catalogue order.
std::vector<nlohmann::json> tool_definitions();

}  // namespace vesk_daemon::handlers
