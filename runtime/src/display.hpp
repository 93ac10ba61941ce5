// One X display known to the daemon: created (Xvfb and openbox as child
// processes) or attached (an existing X server such as ":0", never stopped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/error.hpp"
#include "driver/src/default_driver.hpp"
#include "runtime/src/process.hpp"
#include "runtime/src/xauth.hpp"

namespace vesk_runtime::display {

// The applications launched into a display, in launch order, behind a mutex
// that is held only to add, search or take entries, never across a wait.
class AppList {
public:
    AppList() = default;
    AppList(AppList&& other) noexcept;
    AppList& operator=(AppList&& other) noexcept;

    void push(process::ManagedProcess app);
    std::size_t size() const;
    // Removes and returns the first entry with that pid.
    std::optional<process::ManagedProcess> take(std::uint32_t pid);
    // Removes and returns every entry, in launch order.
    std::vector<process::ManagedProcess> take_all();
    std::vector<std::uint32_t> pids() const;

private:
    mutable std::mutex mutex_;
    std::vector<process::ManagedProcess> entries_;
};

struct DisplayInfo {
    std::string name;
    std::size_t app_count = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class Display {
public:
    // Starts Xvfb on `name` with the given screen, waits until it accepts
    // connections, starts openbox and builds the driver. Whatever was started
    // is killed on failure. A name already served by another X server fails
    // with DisplayUnavailable and leaves that server alone.
    static vesk_core::Result<Display> create(std::string id, std::string name, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t depth);
    // Wraps an existing X server; only builds the driver. The display is
    // external: it owns no process of its own and is never stopped.
    static vesk_core::Result<Display> attach(std::string id, std::string name);

    DisplayInfo info() const;

    // Ends the launched applications with their process groups (SIGTERM in
    // launch order, SIGKILL after the grace period), then kills the window
    // manager, then the X server, ignoring kill failures, and removes the
    // display's authority file. InvalidArgument
    // "cannot destroy external display" for an attached display. Calling it
    // again succeeds without effect.
    vesk_core::Status destroy();

    // The cookie of a created display; declared first so that it goes only
    // after the processes below (its file is removed with the display).
    std::optional<xauth::DisplayAuthority> authority;
    std::optional<process::ManagedProcess> xvfb;
    std::optional<process::ManagedProcess> wm;
    std::string id;
    std::string name;
    std::shared_ptr<vesk_driver::DefaultDriver> driver;
    AppList apps;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool external = false;
};

}  // namespace vesk_runtime::display

namespace vesk_runtime {
using display::Display;
using display::DisplayInfo;
}  // namespace vesk_runtime
