// Window control for one display: activation through the window manager
// (_NET_ACTIVE_WINDOW), polite close (WM_DELETE_WINDOW) and move/resize.
// Every operation opens its own connection and ends with a flush.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/driver.hpp"
#include "core/src/error.hpp"
#include "core/src/x11.hpp"

namespace vesk_action {

class X11WindowManager final : public vesk_core::WindowDriver {
public:
    // Proves that the display can be opened (the connection is closed again
    // at once) and keeps only its name.
    static vesk_core::Result<X11WindowManager> create(std::string_view display);

    const std::string& display() const { return display_; }

    // Asks the window manager to activate the client window of `window`.
    vesk_core::Status focus_window(std::uint32_t window) const override;
    // ConfigureWindow with x, y, width and height on `window` itself.
    vesk_core::Status set_window_frame(std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t width,
                                       std::uint32_t height) const override;
    // Sends WM_DELETE_WINDOW to the client window of `window`.
    vesk_core::Status close_window(std::uint32_t window) const override;

private:
    explicit X11WindowManager(std::string display) : display_(std::move(display)) {}
    std::string display_;
};

// True when `window` carries a 32-bit CARDINAL _NET_WM_PID of at least one
// value; any failure counts as false.
bool has_net_wm_pid(const vesk_core::x11::Connection& conn, xcb_window_t window);

// `window` itself when it carries _NET_WM_PID, else its first direct child
// (bottom-most first) that does, else `window`. Never fails.
xcb_window_t client_window(const vesk_core::x11::Connection& conn, xcb_window_t window);

}  // namespace vesk_action
