#include "runtime/src/clipboard/selection_owner.hpp"

#include <algorithm>

namespace vesk_runtime::clipboard {

namespace x11 = vesk_core::x11;

SelectionServer::SelectionServer(const x11::Connection& conn, const Atoms& atoms, std::size_t max_piece)
    : conn_(conn), atoms_(atoms), max_piece_(max_property_bytes(conn)) {
    if (max_piece != 0) max_piece_ = std::min(max_piece_, max_piece);
    max_piece_ = std::max<std::size_t>(max_piece_, 1);
}

void SelectionServer::answer(const xcb_selection_request_event_t& request,
                             const std::shared_ptr<const std::string>& text) {
    xcb_connection_t* c = conn_.get();
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    xcb_atom_t answered = XCB_ATOM_NONE;
    if (request.target == atoms_.targets) {
        const xcb_atom_t targets[] = {atoms_.targets, atoms_.utf8_string, XCB_ATOM_STRING};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            std::size(targets), targets);
        answered = property;
    } else if (request.target == atoms_.utf8_string || request.target == XCB_ATOM_STRING) {
        if (text->size() <= max_piece_) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                static_cast<std::uint32_t>(text->size()), text->data());
        } else {
            // Too large for one request: announce an incremental transfer
            // with a lower bound of its size and send pieces as the
            // requestor deletes the property.
            const Key key{request.requestor, property};
            transfers_.erase(key);
            watch_requestor(request.requestor, true);
            const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(text->size(), UINT32_MAX));
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.incr, 32, 1, &size);
            transfers_.emplace(key, Transfer{text, request.target, 0, SteadyClock::now()});
        }
        answered = property;
    }
    send_selection_notify(conn_, request, answered);
}

void send_selection_notify(const x11::Connection& conn, const xcb_selection_request_event_t& request,
                           xcb_atom_t property) {
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    xcb_send_event(conn.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    (void)conn.flush();
}

void SelectionServer::watch_requestor(xcb_window_t requestor, bool on) {
    const std::uint32_t mask = on ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(conn_.get(), requestor, XCB_CW_EVENT_MASK, &mask);
}

void SelectionServer::on_property_notify(const xcb_property_notify_event_t& event) {
    if (event.state != XCB_PROPERTY_DELETE) return;
    auto it = transfers_.find(Key{event.window, event.atom});
    if (it == transfers_.end()) return;
    Transfer& transfer = it->second;
    const std::size_t piece = std::min(max_piece_, transfer.text->size() - transfer.offset);
    // The last, empty piece closes the transfer.
    xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, event.window, event.atom, transfer.type, 8,
                        static_cast<std::uint32_t>(piece), transfer.text->data() + transfer.offset);
    transfer.offset += piece;
    transfer.last_step = SteadyClock::now();
    if (piece == 0)
        finish(it);
    else
        (void)conn_.flush();
}

void SelectionServer::finish(std::map<Key, Transfer>::iterator it) {
    const xcb_window_t requestor = it->first.first;
    transfers_.erase(it);
    const bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                        [&](const auto& entry) { return entry.first.first == requestor; });
    if (!still_used) watch_requestor(requestor, false);
    (void)conn_.flush();
}

void SelectionServer::expire(SteadyClock::time_point now) {
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        auto next = std::next(it);
        if (now - it->second.last_step > kSendTimeout) finish(it);
        it = next;
    }
}

}  // namespace vesk_runtime::clipboard
