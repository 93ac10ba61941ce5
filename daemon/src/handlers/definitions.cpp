#include "daemon/src/handlers/definitions.hpp"

#include "daemon/src/tools/catalogue.hpp"

namespace vesk_daemon::handlers {

std::vector<nlohmann::json> tool_definitions() { return tools::tool_definitions(); }

}  // namespace vesk_daemon::handlers
