// The owner side of the CLIPBOARD selection: answers other clients'
// requests with a text, in one property write when it fits in a request and
// as an incremental (INCR) transfer when it does not.
#pragma once

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "runtime/src/clipboard/selection_x.hpp"

namespace vesk_runtime::clipboard {

// How long a requestor may leave a piece of an incremental transfer unread
// before the transfer is dropped.
inline constexpr std::chrono::milliseconds kSendTimeout{5000};

// Tells the requestor that its request was answered in `property` (None:
// refused), with the request's time.
void send_selection_notify(const vesk_core::x11::Connection& conn, const xcb_selection_request_event_t& request,
                           xcb_atom_t property);

class SelectionServer {
public:
    // `max_piece` caps the bytes written in one request below what the
    // connection's maximum request length allows (0: no further cap).
    SelectionServer(const vesk_core::x11::Connection& conn, const Atoms& atoms, std::size_t max_piece = 0);

    // Answers a SelectionRequest for CLIPBOARD: TARGETS lists TARGETS,
    // UTF8_STRING and STRING; UTF8_STRING and STRING get the text's bytes
    // with the requested type; anything else is refused with property None.
    // The SelectionNotify carries the request's time.
    void answer(const xcb_selection_request_event_t& request, const std::shared_ptr<const std::string>& text);

    // Sends the next piece of a transfer whose property the requestor deleted.
    void on_property_notify(const xcb_property_notify_event_t& event);

    // Drops transfers whose requestor stopped reading.
    void expire(SteadyClock::time_point now);

    // Whether incremental transfers are under way.
    bool busy() const { return !transfers_.empty(); }

private:
    struct Transfer {
        std::shared_ptr<const std::string> text;
        xcb_atom_t type;
        std::size_t offset = 0;
        SteadyClock::time_point last_step;
    };
    using Key = std::pair<xcb_window_t, xcb_atom_t>;  // requestor, property

    void watch_requestor(xcb_window_t requestor, bool on);
    void finish(std::map<Key, Transfer>::iterator it);

    const vesk_core::x11::Connection& conn_;
    Atoms atoms_;
    std::size_t max_piece_;
    std::map<Key, Transfer> transfers_;
};

}  // namespace vesk_runtime::clipboard
