#include "daemon/src/handlers/preview_title.hpp"

namespace vesk_daemon::handlers {

std::string preview_title(const std::optional<std::string>& client_name,
                          const std::optional<std::string>& wanted_name) {
    if (wanted_name) return "VESK " + *wanted_name;
    if (client_name) return "VESK " + *client_name;
    return "VESK Agent";
}

}  // namespace vesk_daemon::handlers
