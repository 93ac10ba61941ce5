// The coordinates that the pointer tools pass to the driver: display pixels,
// or pixels of the last zoom image of the display mapped back to the display.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/src/error.hpp"
#include "daemon/src/handlers/state.hpp"

namespace vesk_daemon::handlers {

// Without `from_zoom`, x and y truncated toward zero (NaN 0, saturated at
// the 64-bit limits); no lock is taken and the display id is not looked at.
// With it, both mapped through the display's stored ZoomContext; without a
// stored context InvalidArgument "from_zoom requires a vesk_zoom call on this
// display first". The zoom mutex is held only to copy the context.
vesk_core::Result<std::pair<std::int64_t, std::int64_t>> resolve_coord(const DaemonState& state,
                                                                       std::string_view display_id, double x,
                                                                       double y, bool from_zoom);

}  // namespace vesk_daemon::handlers
