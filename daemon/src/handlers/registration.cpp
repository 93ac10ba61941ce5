#include "daemon/src/handlers/registration.hpp"

#include <mutex>
#include <utility>

#include "daemon/src/handlers/lookup.hpp"
#include "daemon/src/tools/parse_args.hpp"

namespace vesk_daemon::handlers {

bool register_display(const DaemonState& state, const std::string& id, std::shared_ptr<LockedDisplay> display,
                      std::shared_ptr<vesk_core::Driver> driver, WhenRegistered when_registered) {
    std::shared_ptr<LockedDisplay> replaced;  // dropped after the lock is released
    {
        std::unique_lock guard(state.displays->lock);
        auto [it, inserted] = state.displays->value.try_emplace(id, display);
        if (!inserted) {
            if (when_registered == WhenRegistered::Keep) return false;
            replaced = std::exchange(it->second, std::move(display));
        }
    }
    std::shared_ptr<vesk_core::Driver> replaced_driver;
    {
        std::unique_lock guard(state.drivers->lock);
        auto& slot = state.drivers->value[id];
        replaced_driver = std::exchange(slot, std::move(driver));
    }
    return true;
}

bool unregister_display(const DaemonState& state, const std::string& id,
                        const std::shared_ptr<LockedDisplay>& display) {
    std::shared_ptr<LockedDisplay> removed;  // dropped after the lock is released
    {
        std::unique_lock guard(state.displays->lock);
        auto it = state.displays->value.find(id);
        if (it == state.displays->value.end() || it->second != display) return false;
        removed = std::move(it->second);
        state.displays->value.erase(it);
    }
    std::shared_ptr<vesk_core::Driver> removed_driver;
    {
        std::unique_lock guard(state.drivers->lock);
        auto it = state.drivers->value.find(id);
        if (it != state.drivers->value.end()) {
            removed_driver = std::move(it->second);
            state.drivers->value.erase(it);
        }
    }
    {
        std::lock_guard guard(state.zoom->mutex);
        state.zoom->value.erase(id);
    }
    return true;
}

std::string display_name_of(LockedDisplay& display) {
    std::lock_guard guard(display.mutex);
    return display.display.name;
}

vesk_core::Result<NamedDisplay> display_of_call(const DaemonState& state, const nlohmann::json& arguments) {
    auto args = tools::parse_args<tools::DisplayIdArgs>(arguments);
    if (!args) return args.take_error();
    auto display = find_display(state, args->display_id);
    if (!display) return display.take_error();
    std::string name = display_name_of(**display);
    return NamedDisplay{std::move(args->display_id), std::move(display).value(), std::move(name)};
}

}  // namespace vesk_daemon::handlers
