#include "runtime/src/wm.hpp"

#include <string>
#include <thread>

#include "core/src/x11.hpp"

namespace vesk_runtime::wm {
namespace {

using Clock = std::chrono::steady_clock;
using vesk_core::x11::Connection;

bool announced(const Connection& c, xcb_atom_t check) {
    auto prop = c.reply(xcb_get_property_reply, xcb_get_property(c.get(), 0, c.root(), check, XCB_ATOM_WINDOW, 0, 1));
    return prop.ok() && xcb_get_property_value_length(prop->get()) == 4;
}

// Maps a small probe window and reports whether it was reparented into a
// frame before the deadline; the probe is destroyed either way.
bool frames_probe(const Connection& c, Clock::time_point deadline) {
    xcb_window_t w = xcb_generate_id(c.get());
    if (!c.check(xcb_create_window_checked(c.get(), XCB_COPY_FROM_PARENT, w, c.root(), 0, 0, 1, 1, 0,
                                           XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr))
             .ok())
        return false;
    bool framed = false;
    // A map request that arrives before the manager redirects them is lost:
    // ask again until the window is framed.
    while (!framed && Clock::now() < deadline) {
        xcb_map_window(c.get(), w);
        for (int i = 0; i < 10 && !framed; ++i) {
            auto tree = c.reply(xcb_query_tree_reply, xcb_query_tree(c.get(), w));
            if (!tree.ok()) break;
            framed = (*tree)->parent != c.root();
            if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (framed) break;
        xcb_unmap_window(c.get(), w);
    }
    xcb_destroy_window(c.get(), w);
    (void)c.sync();
    return framed;
}

}  // namespace

vesk_core::Result<process::ManagedProcess> start(std::string_view display) {
    return process::ManagedProcess::spawn("openbox", {"--replace"}, {{"DISPLAY", std::string(display)}});
}

vesk_core::Status wait_until_managing(std::string_view display, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn.ok()) return conn.take_error();
    auto check = conn->intern_atom("_NET_SUPPORTING_WM_CHECK");
    if (!check.ok()) return check.take_error();
    while (Clock::now() < deadline) {
        if (announced(*conn, *check) && frames_probe(*conn, deadline)) return vesk_core::ok();
        VESK_TRY(conn->status());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return vesk_core::VeskError::display_unavailable("window manager did not start on " + std::string(display));
}

}  // namespace vesk_runtime::wm
