// Turning a display id into the display's driver or display object.
#pragma once

#include <memory>
#include <string_view>

#include "core/src/driver.hpp"
#include "core/src/error.hpp"
#include "daemon/src/handlers/state.hpp"

namespace vesk_daemon::handlers {

// The display's driver; DisplayNotFound with the id when none is registered.
// The map's read lock is held only for the lookup.
vesk_core::Result<std::shared_ptr<vesk_core::Driver>> find_driver(const DaemonState& state, std::string_view display_id);

// The display itself, behind its own mutex; DisplayNotFound with the id.
vesk_core::Result<std::shared_ptr<LockedDisplay>> find_display(const DaemonState& state, std::string_view display_id);

}  // namespace vesk_daemon::handlers
