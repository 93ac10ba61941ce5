#include "daemon/src/handlers/lookup.hpp"

#include <shared_mutex>
#include <string>

namespace vesk_daemon::handlers {
namespace {

template <typename Map>
auto find_in(RwLocked<Map>& map, std::string_view display_id)
    -> vesk_core::Result<typename Map::mapped_type> {
    std::shared_lock guard(map.lock);
    auto it = map.value.find(std::string(display_id));
    if (it == map.value.end()) return vesk_core::VeskError::display_not_found(std::string(display_id));
    return it->second;
}

}  // namespace

vesk_core::Result<std::shared_ptr<vesk_core::Driver>> find_driver(const DaemonState& state,
                                                                  std::string_view display_id) {
    return find_in(*state.drivers, display_id);
}

vesk_core::Result<std::shared_ptr<LockedDisplay>> find_display(const DaemonState& state,
                                                               std::string_view display_id) {
    return find_in(*state.displays, display_id);
}

}  // namespace vesk_daemon::handlers
