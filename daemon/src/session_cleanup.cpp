#include "daemon/src/session_cleanup.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "preview/src/panel.hpp"
#include "runtime/src/clipboard.hpp"

namespace vesk_daemon::server {

void cleanup_session(handlers::ClientSession& session, const handlers::DaemonState& state) {
    // After the shutdown has begun, the displays still in the map are its
    // to stop.
    handlers::GatePass pass(*state.lifecycle);
    if (!pass.entered()) {
        session.owned_displays.clear();
        return;
    }
    while (!session.owned_displays.empty()) {
        std::string id = std::move(session.owned_displays.extract(session.owned_displays.begin()).value());

        state.preview->close(id);

        std::shared_ptr<handlers::LockedDisplay> display;
        {
            std::unique_lock guard(state.displays->lock);
            auto it = state.displays->value.find(id);
            if (it == state.displays->value.end()) continue;
            display = std::move(it->second);
            state.displays->value.erase(it);
        }

        std::string name;
        {
            std::lock_guard guard(display->mutex);
            name = display->display.name;
        }
        {
            std::lock_guard guard(display->mutex);
            (void)display->display.destroy();
        }
        {
            std::unique_lock guard(state.drivers->lock);
            state.drivers->value.erase(id);
        }
        {
            std::lock_guard guard(state.zoom->mutex);
            state.zoom->value.erase(id);
        }
        state.runtime->clipboard->stop(name);
        // An abandoned display gives its VNC port back at once, so sessions
        // that never destroy their displays cannot use up the port range.
        state.vnc->stop(name);
    }
}

}  // namespace vesk_daemon::server
