// The daemon state that the server, every connection and every tool handler
// share: the runtime, the displays with their drivers, the VNC servers, the
// preview panel and the last zoom of each display.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/src/driver.hpp"
#include "core/src/rw_lock.hpp"
#include "daemon/src/handlers/work_gate.hpp"
#include "daemon/src/handlers/zoom_context.hpp"
#include "daemon/src/vnc.hpp"
#include "runtime/src/display.hpp"
#include "runtime/src/runtime.hpp"

namespace vesk_preview::panel {
class PreviewPanel;
}

namespace vesk_daemon::handlers {

// A display behind its own mutex, shared by the display map and whoever
// looked it up.
struct LockedDisplay {
    explicit LockedDisplay(vesk_runtime::Display d) : display(std::move(d)) {}
    std::mutex mutex;
    vesk_runtime::Display display;
};

// A value behind a writer-preferring readers-writer lock.
template <typename T>
struct RwLocked {
    vesk_core::RwLock lock;
    T value;
};

// A value behind a plain mutex, held only for a map operation and a copy.
template <typename T>
struct Locked {
    std::mutex mutex;
    T value;
};

using DisplayMap = std::unordered_map<std::string, std::shared_ptr<LockedDisplay>>;
using DriverMap = std::unordered_map<std::string, std::shared_ptr<vesk_core::Driver>>;
using ZoomMap = std::unordered_map<std::string, ZoomContext>;

// A display id in `displays` has its driver under the same id in `drivers`.
struct DaemonState {
    std::shared_ptr<vesk_runtime::Runtime> runtime;
    std::shared_ptr<RwLocked<DisplayMap>> displays;
    std::shared_ptr<RwLocked<DriverMap>> drivers;
    std::shared_ptr<vnc::VncRegistry> vnc;
    std::shared_ptr<vesk_preview::panel::PreviewPanel> preview;
    std::shared_ptr<Locked<ZoomMap>> zoom;
    // Passed by the calls that start or end processes and by the session
    // clean-up; closed by the shutdown.
    std::shared_ptr<WorkGate> lifecycle = std::make_shared<WorkGate>();
};

}  // namespace vesk_daemon::handlers
