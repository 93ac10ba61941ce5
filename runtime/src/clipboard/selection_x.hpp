// X pieces shared by the selection owner and the selection reader: atoms,
// the hidden window, event waits with a deadline and the largest property
// that fits in one request.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

#include "core/src/x11.hpp"

namespace vesk_runtime::clipboard {

using SteadyClock = std::chrono::steady_clock;

struct Atoms {
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t utf8_string = XCB_ATOM_NONE;
    xcb_atom_t data = XCB_ATOM_NONE;  // VESK_CLIPBOARD_DATA
    xcb_atom_t incr = XCB_ATOM_NONE;
};

// Interns CLIPBOARD, TARGETS, UTF8_STRING, VESK_CLIPBOARD_DATA and INCR;
// nothing when a request fails.
std::optional<Atoms> intern_atoms(const vesk_core::x11::Connection& conn);

// A 1x1 InputOutput window at (-1, -1) on the root window, never mapped,
// selecting `event_mask` (0 for none). Nothing when the request fails.
std::optional<xcb_window_t> create_hidden_window(const vesk_core::x11::Connection& conn,
                                                 std::uint32_t event_mask = 0);

// The next event, waiting until the deadline; nothing at the deadline, when
// the connection failed or as soon as `stop` is raised.
vesk_core::x11::Ptr<xcb_generic_event_t> wait_for_event(const vesk_core::x11::Connection& conn,
                                                        SteadyClock::time_point deadline,
                                                        const std::atomic<bool>* stop);

// Waits until the connection has input to read, at most `timeout`.
void wait_readable(const vesk_core::x11::Connection& conn, std::chrono::milliseconds timeout);

// The largest format-8 property value one ChangeProperty request can carry on
// this connection (big requests included).
std::size_t max_property_bytes(const vesk_core::x11::Connection& conn);

// The current owner of CLIPBOARD; nothing on error.
std::optional<xcb_window_t> selection_owner(const vesk_core::x11::Connection& conn, xcb_atom_t selection);

// The event code without the bit that marks events sent by clients.
inline std::uint8_t event_code(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

}  // namespace vesk_runtime::clipboard
