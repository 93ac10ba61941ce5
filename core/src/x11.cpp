#include "core/src/x11.hpp"

#include <X11/Xauth.h>

#include "core/src/x11_auth.hpp"

#include <mutex>
#include <utility>

namespace vesk_core::x11 {
namespace {

const char* connection_error_text(int code) {
    switch (code) {
        case XCB_CONN_ERROR: return "connection to the X server failed or was closed";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported by the X server";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "not enough memory for the X connection";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request longer than the X server accepts";
        case XCB_CONN_CLOSED_PARSE_ERR: return "invalid display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X server has no such screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED: return "file descriptor passing failed";
        default: return "X connection error";
    }
}

const char* error_name(std::uint8_t code) {
    static const char* const names[] = {"Success", "BadRequest", "BadValue", "BadWindow", "BadPixmap",
                                        "BadAtom", "BadCursor", "BadFont", "BadMatch", "BadDrawable",
                                        "BadAccess", "BadAlloc", "BadColormap", "BadGContext",
                                        "BadIDChoice", "BadName", "BadLength", "BadImplementation"};
    if (code < sizeof(names) / sizeof(names[0])) return names[code];
    return "extension error";
}

}  // namespace

VeskError xerr(const xcb_generic_error_t* e) {
    return VeskError::display_unavailable(std::string("X error ") + error_name(e->error_code) + " (code " +
                                          std::to_string(e->error_code) + ", request " +
                                          std::to_string(e->major_code) + "." + std::to_string(e->minor_code) +
                                          ", resource 0x" + [&] {
                                              char buf[16];
                                              std::snprintf(buf, sizeof buf, "%x", e->resource_id);
                                              return std::string(buf);
                                          }() + ")");
}

VeskError xerr_connection(int code) {
    return VeskError::display_unavailable(std::string("X connection error: ") + connection_error_text(code));
}

Connection::Connection(xcb_connection_t* conn, int screen_number)
    : conn_(conn), screen_number_(screen_number), screen_(nullptr) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == screen_number_) {
            screen_ = it.data;
            break;
        }
    }
}

Connection::~Connection() {
    if (conn_) xcb_disconnect(conn_);
}

Connection::Connection(Connection&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), screen_number_(o.screen_number_), screen_(o.screen_) {}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (conn_) xcb_disconnect(conn_);
        conn_ = std::exchange(o.conn_, nullptr);
        screen_number_ = o.screen_number_;
        screen_ = o.screen_;
    }
    return *this;
}

Status Connection::status() const {
    int code = xcb_connection_has_error(conn_);
    if (code) return xerr_connection(code);
    return ok();
}

Status Connection::check(xcb_void_cookie_t cookie) const {
    Ptr<xcb_generic_error_t> error(xcb_request_check(conn_, cookie));
    if (error) return xerr(error.get());
    // xcb_request_check reports nothing when the connection itself died.
    return status();
}

Status Connection::flush() const {
    if (xcb_flush(conn_) <= 0) {
        VESK_TRY(status());
        return xerr_connection(XCB_CONN_ERROR);
    }
    return status();
}

Status Connection::sync() const {
    auto r = reply(xcb_get_input_focus_reply, xcb_get_input_focus(conn_));
    if (!r) return r.take_error();
    return ok();
}

Result<xcb_atom_t> Connection::intern_atom(std::string_view name, bool only_if_exists) const {
    auto r = reply(xcb_intern_atom_reply,
                   xcb_intern_atom(conn_, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data()));
    if (!r) return r.take_error();
    return (*r)->atom;
}

Result<Connection> open_connection(std::string_view display) {
    // Connection set-up asks libXau for the default authority file name,
    // which libXau builds in a buffer of its own that the first call
    // allocates without a lock: threads making the process's first
    // connections together free and write each other's buffer (heap
    // corruption). One call made alone first sizes the buffer for good;
    // later calls only write the same name into it again (HOME never
    // changes in this process).
    static std::once_flag authority_name_ready;
    std::call_once(authority_name_ready, [] { (void)XauFileName(); });

    std::string name(display);
    int screen = 0;
    // A display of our own is reached with its cookie; the environment's
    // authority holds no entry for it.
    xcb_connection_t* conn = nullptr;
    if (auto auth = display_auth(name)) {
        xcb_auth_info_t info{};
        std::string protocol(kCookieProtocol);
        info.namelen = static_cast<int>(protocol.size());
        info.name = protocol.data();
        info.datalen = static_cast<int>(auth->cookie.size());
        info.data = reinterpret_cast<char*>(auth->cookie.data());
        conn = xcb_connect_to_display_with_auth_info(name.c_str(), &info, &screen);
    } else {
        conn = xcb_connect(name.c_str(), &screen);
    }
    int code = xcb_connection_has_error(conn);
    if (code) {
        xcb_disconnect(conn);
        return VeskError::display_unavailable("cannot open display: " + name + ": " + connection_error_text(code));
    }
    Connection c(conn, screen);
    if (!c.screen()) {
        return VeskError::display_unavailable("cannot open display: " + name + ": " +
                                              connection_error_text(XCB_CONN_CLOSED_INVALID_SCREEN));
    }
    return c;
}

}  // namespace vesk_core::x11
