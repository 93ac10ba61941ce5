#include "runtime/src/clipboard/selection_x.hpp"

#include <poll.h>

#include <algorithm>

namespace vesk_runtime::clipboard {

namespace x11 = vesk_core::x11;

std::optional<Atoms> intern_atoms(const x11::Connection& conn) {
    static constexpr std::string_view kNames[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "VESK_CLIPBOARD_DATA",
                                                  "INCR"};
    xcb_atom_t found[std::size(kNames)];
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        auto atom = conn.intern_atom(kNames[i]);
        if (!atom) return std::nullopt;
        found[i] = *atom;
    }
    return Atoms{found[0], found[1], found[2], found[3], found[4]};
}

std::optional<xcb_window_t> create_hidden_window(const x11::Connection& conn, std::uint32_t event_mask) {
    xcb_window_t window = xcb_generate_id(conn.get());
    const std::uint32_t values[] = {event_mask};
    auto cookie = xcb_create_window_checked(conn.get(), XCB_COPY_FROM_PARENT, window, conn.root(), -1, -1, 1, 1, 0,
                                            XCB_WINDOW_CLASS_INPUT_OUTPUT, conn.screen()->root_visual,
                                            event_mask ? XCB_CW_EVENT_MASK : 0, event_mask ? values : nullptr);
    if (!conn.check(cookie)) return std::nullopt;
    return window;
}

void wait_readable(const x11::Connection& conn, std::chrono::milliseconds timeout) {
    pollfd fd{xcb_get_file_descriptor(conn.get()), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
}

x11::Ptr<xcb_generic_event_t> wait_for_event(const x11::Connection& conn, SteadyClock::time_point deadline,
                                             const std::atomic<bool>* stop) {
    using std::chrono::milliseconds;
    for (;;) {
        x11::Ptr<xcb_generic_event_t> event(xcb_poll_for_event(conn.get()));
        if (event) return event;
        if (xcb_connection_has_error(conn.get())) return nullptr;
        if (stop && stop->load()) return nullptr;
        const auto now = SteadyClock::now();
        if (now >= deadline) return nullptr;
        // Short slices, so that a raised stop flag is seen promptly.
        auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
        wait_readable(conn, std::min(left, milliseconds(20)));
    }
}

std::size_t max_property_bytes(const x11::Connection& conn) {
    // The maximum request length counts 4-byte units; ChangeProperty needs 24
    // bytes of its own, 28 as a big request.
    const std::size_t units = xcb_get_maximum_request_length(conn.get());
    const std::size_t bytes = units * 4;
    return bytes > 32 ? bytes - 32 : 0;
}

std::optional<xcb_window_t> selection_owner(const x11::Connection& conn, xcb_atom_t selection) {
    auto reply = conn.reply(xcb_get_selection_owner_reply, xcb_get_selection_owner(conn.get(), selection));
    if (!reply) return std::nullopt;
    return (*reply)->owner;
}

}  // namespace vesk_runtime::clipboard
