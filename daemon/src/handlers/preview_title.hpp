// The title of a display's preview thumbnail.
#pragma once

#include <optional>
#include <string>

namespace vesk_daemon::handlers {

// "VESK " followed by the wanted name when there is one, else the client's
// name when there is one, else "Agent".
std::string preview_title(const std::optional<std::string>& client_name,
                          const std::optional<std::string>& wanted_name);

}  // namespace vesk_daemon::handlers
