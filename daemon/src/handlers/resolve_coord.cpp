#include "daemon/src/handlers/resolve_coord.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "daemon/src/handlers/coords.hpp"

namespace vesk_daemon::handlers {
namespace {

std::optional<ZoomContext> stored_zoom(const DaemonState& state, std::string_view display_id) {
    std::lock_guard guard(state.zoom->mutex);
    auto it = state.zoom->value.find(std::string(display_id));
    if (it == state.zoom->value.end()) return std::nullopt;
    return it->second;
}

}  // namespace

vesk_core::Result<std::pair<std::int64_t, std::int64_t>> resolve_coord(const DaemonState& state,
                                                                       std::string_view display_id, double x,
                                                                       double y, bool from_zoom) {
    if (!from_zoom) return std::pair{truncate_coord(x), truncate_coord(y)};
    auto context = stored_zoom(state, display_id);
    if (!context)
        return vesk_core::VeskError::invalid_argument("from_zoom requires a vesk_zoom call on this display first");
    return std::pair{map_zoom_coord(x, context->origin_x, context->scale),
                     map_zoom_coord(y, context->origin_y, context->scale)};
}

}  // namespace vesk_daemon::handlers
