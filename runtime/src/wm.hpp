// The window manager of a created display.
#pragma once

#include <chrono>
#include <string_view>

#include "core/src/error.hpp"
#include "runtime/src/process.hpp"

namespace vesk_runtime::wm {

// Starts "openbox --replace" on `display`; does not wait for it to be ready.
vesk_core::Result<process::ManagedProcess> start(std::string_view display);

// Waits until a window manager on `display` has announced itself
// (_NET_SUPPORTING_WM_CHECK) and frames new windows, following X events
// only: the root's property changes, and the reparenting and mapping of
// probe windows. A manager can announce itself before it takes over map
// requests and can drop map requests while it starts, and a window whose
// request is dropped is never shown; so probe windows are mapped until one
// is framed and the next one gets its frame for its first map request.
// DisplayUnavailable when that does not happen before the time-out. The
// wait's connection is closed only once the manager has let go of the
// probes (on a thread of its own, for 5 s at most), so that their ids do
// not come back to another client while the manager still holds them.
vesk_core::Status wait_until_managing(std::string_view display,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vesk_runtime::wm
