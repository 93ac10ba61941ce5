#include "runtime/src/wm.hpp"

#include <optional>
#include <string>
#include <thread>

#include "core/src/x11.hpp"
#include "runtime/src/xauth.hpp"

namespace vesk_runtime::wm {
namespace {

using Clock = std::chrono::steady_clock;
using vesk_core::x11::Connection;

bool announced(const Connection& c, xcb_atom_t check) {
    auto prop = c.reply(xcb_get_property_reply, xcb_get_property(c.get(), 0, c.root(), check, XCB_ATOM_WINDOW, 0, 1));
    return prop.ok() && xcb_get_property_value_length(prop->get()) == 4;
}

enum class Probe { Framed, NotRedirected, NotFramed };

// The child of the root that holds `window` (the window itself when the
// root is its parent); nothing when the window is gone.
std::optional<xcb_window_t> top_level_of(const Connection& c, xcb_window_t window) {
    for (;;) {
        auto tree = c.reply(xcb_query_tree_reply, xcb_query_tree(c.get(), window));
        if (!tree.ok()) return std::nullopt;
        if ((*tree)->parent == c.root() || (*tree)->parent == XCB_NONE) return window;
        window = (*tree)->parent;
    }
}

// Waits until `window` no longer exists.
bool gone_before(const Connection& c, xcb_window_t window, Clock::time_point deadline) {
    for (;;) {
        auto geometry = c.reply(xcb_get_geometry_reply, xcb_get_geometry(c.get(), window));
        if (!geometry.ok()) return c.status().ok();
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Maps a small probe window and reports whether the window manager framed it
// through its event loop. A probe that the server maps at once was not
// redirected: the manager does not own map requests yet, and a probe it
// adopts in its start-up scan proves nothing about later windows. A map
// request that arrives while the manager is still starting can be lost, so
// the request is repeated until the probe gets a frame or time runs out.
//
// A framed probe counts only once the manager has let go of it: after the
// probe is destroyed, openbox reparents the window id to the root while it
// unmanages it, and then destroys the frame. The id of a probe comes back
// to the next client that the server gives this connection's id range; had
// openbox not caught up by then, it would pull that client's window out of
// its parent. So the frame must be gone before the connection closes.
// Openbox handles events in order, so by then every earlier probe is done
// with as well.
Probe map_probe(const Connection& c, Clock::time_point deadline) {
    xcb_window_t w = xcb_generate_id(c.get());
    if (!c.check(xcb_create_window_checked(c.get(), XCB_COPY_FROM_PARENT, w, c.root(), 0, 0, 1, 1, 0,
                                           XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr))
             .ok())
        return Probe::NotFramed;
    Probe result = Probe::NotFramed;
    xcb_window_t frame = XCB_NONE;
    xcb_map_window(c.get(), w);
    auto attributes = c.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(c.get(), w));
    if (attributes.ok() && (*attributes)->map_state != XCB_MAP_STATE_UNMAPPED) {
        result = Probe::NotRedirected;
    } else {
        while (result != Probe::Framed && Clock::now() < deadline) {
            for (int i = 0; i < 10 && result != Probe::Framed; ++i) {
                auto tree = c.reply(xcb_query_tree_reply, xcb_query_tree(c.get(), w));
                if (!tree.ok()) break;
                if ((*tree)->parent != c.root()) {
                    frame = top_level_of(c, w).value_or(XCB_NONE);
                    result = Probe::Framed;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            if (result != Probe::Framed) xcb_map_window(c.get(), w);
        }
    }
    xcb_destroy_window(c.get(), w);
    (void)c.sync();
    if (result == Probe::Framed && (frame == XCB_NONE || frame == w || !gone_before(c, frame, deadline)))
        return Probe::NotFramed;
    return result;
}

}  // namespace

vesk_core::Result<process::ManagedProcess> start(std::string_view display) {
    return process::ManagedProcess::spawn("openbox", {"--replace"}, xauth::child_environment(display));
}

vesk_core::Status wait_until_managing(std::string_view display, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn.ok()) return conn.take_error();
    auto check = conn->intern_atom("_NET_SUPPORTING_WM_CHECK");
    if (!check.ok()) return check.take_error();
    while (Clock::now() < deadline) {
        if (announced(*conn, *check) && map_probe(*conn, deadline) == Probe::Framed) {
            // Right after its first frame openbox can still drop a map
            // request; a second probe a little later shows it has settled.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (map_probe(*conn, deadline) == Probe::Framed) return vesk_core::ok();
        }
        VESK_TRY(conn->status());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return vesk_core::VeskError::display_unavailable("window manager did not start on " + std::string(display));
}

}  // namespace vesk_runtime::wm
