#include "action/src/window_manager.hpp"

#include <array>

#include "action/src/x11_job.hpp"
#include "core/src/numeric.hpp"

namespace vesk_action {
namespace {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::x11::Connection;

// Source indication of a _NET_ACTIVE_WINDOW request made on a user's behalf.
constexpr std::uint32_t source_pager = 2;

Status send_client_message(const Connection& conn, xcb_window_t destination, std::uint32_t event_mask,
                           xcb_window_t window, xcb_atom_t type, const std::array<std::uint32_t, 5>& data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.sequence = 0;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
    // SendEvent carries exactly 32 bytes of event.
    static_assert(sizeof event == 32);
    VESK_TRY(conn.check(xcb_send_event_checked(conn.get(), 0, destination, event_mask,
                                               reinterpret_cast<const char*>(&event))));
    return conn.flush();
}

}  // namespace

bool has_net_wm_pid(const Connection& conn, xcb_window_t window) {
    auto pid_atom = conn.intern_atom("_NET_WM_PID");
    if (!pid_atom) return false;
    auto cardinal = conn.intern_atom("CARDINAL");
    if (!cardinal) return false;
    auto r = conn.reply(xcb_get_property_reply, xcb_get_property(conn.get(), 0, window, *pid_atom, *cardinal, 0, 1));
    if (!r) return false;
    return (*r)->format == 32 && xcb_get_property_value_length(r->get()) >= 4;
}

xcb_window_t client_window(const Connection& conn, xcb_window_t window) {
    if (has_net_wm_pid(conn, window)) return window;
    auto tree = conn.reply(xcb_query_tree_reply, xcb_query_tree(conn.get(), window));
    if (!tree) return window;
    const xcb_window_t* children = xcb_query_tree_children(tree->get());
    const int count = xcb_query_tree_children_length(tree->get());
    for (int i = 0; i < count; ++i) {
        if (has_net_wm_pid(conn, children[i])) return children[i];
    }
    return window;
}

Result<X11WindowManager> X11WindowManager::create(std::string_view display) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return conn.take_error();
    return X11WindowManager(std::string(display));
}

Status X11WindowManager::focus_window(std::uint32_t window) const {
    return with_connection(display_, [&](const Connection& conn) -> Status {
        const xcb_window_t target = client_window(conn, window);
        auto active = conn.intern_atom("_NET_ACTIVE_WINDOW");
        if (!active) return active.take_error();
        // Sent to the root window, where the window manager listens.
        return send_client_message(conn, conn.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, target, *active,
                                   {source_pager, XCB_CURRENT_TIME, XCB_NONE, 0, 0});
    });
}

Status X11WindowManager::close_window(std::uint32_t window) const {
    return with_connection(display_, [&](const Connection& conn) -> Status {
        auto protocols = conn.intern_atom("WM_PROTOCOLS");
        if (!protocols) return protocols.take_error();
        auto delete_window = conn.intern_atom("WM_DELETE_WINDOW");
        if (!delete_window) return delete_window.take_error();
        const xcb_window_t target = client_window(conn, window);
        // An empty mask sends the event to the client that created the window.
        return send_client_message(conn, target, XCB_EVENT_MASK_NO_EVENT, target, *protocols,
                                   {*delete_window, XCB_CURRENT_TIME, 0, 0, 0});
    });
}

Status X11WindowManager::set_window_frame(std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height) const {
    return with_connection(display_, [&](const Connection& conn) -> Status {
        // The server keeps 16 bits of each value: saturate rather than let
        // a large value wrap to a small or negative one.
        const std::uint32_t values[] = {
            static_cast<std::uint32_t>(static_cast<std::int32_t>(vesk_core::saturate_int<std::int16_t>(x))),
            static_cast<std::uint32_t>(static_cast<std::int32_t>(vesk_core::saturate_int<std::int16_t>(y))),
            vesk_core::saturate_int<std::uint16_t>(width),
            vesk_core::saturate_int<std::uint16_t>(height),
        };
        constexpr std::uint16_t mask =
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
        VESK_TRY(conn.check(xcb_configure_window_checked(conn.get(), window, mask, values)));
        return conn.flush();
    });
}

}  // namespace vesk_action
