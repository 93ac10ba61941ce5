// A thin RAII layer over libxcb: one connection per operation, checked
// requests and replies turned into VeskError.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/src/error.hpp"

namespace vesk_core::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A reply or event allocated by libxcb.
template <typename T>
using Ptr = std::unique_ptr<T, FreeDeleter>;

// The failure of an X request: an error reply from the server, or the
// connection's own error when the request could not be sent or the
// connection broke.
VeskError xerr(const xcb_generic_error_t* error);
VeskError xerr_connection(int connection_error);

class Connection {
public:
    Connection(xcb_connection_t* conn, int screen_number);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return conn_; }
    int screen_number() const { return screen_number_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }

    // Ok while the connection has not failed.
    Status status() const;
    // Waits for the outcome of a request sent with a *_checked call.
    Status check(xcb_void_cookie_t cookie) const;
    // Waits for a reply: reply(xcb_get_geometry_reply, xcb_get_geometry(c, w)).
    template <typename R, typename Cookie>
    Result<Ptr<R>> reply(R* (*fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) const {
        xcb_generic_error_t* error = nullptr;
        Ptr<R> r(fn(conn_, cookie, &error));
        if (error) {
            Ptr<xcb_generic_error_t> owned(error);
            return xerr(error);
        }
        if (!r) {
            VESK_TRY(status());
            return xerr_connection(XCB_CONN_ERROR);
        }
        return r;
    }
    Status flush() const;
    // Flushes and makes one round trip (GetInputFocus), so the server has
    // processed every earlier request when it returns.
    Status sync() const;
    Result<xcb_atom_t> intern_atom(std::string_view name, bool only_if_exists = false) const;

private:
    xcb_connection_t* conn_;
    int screen_number_;
    xcb_screen_t* screen_;
};

// Connects to the X server named by `display` (":N", ":N.S" or "host:N.S").
// Fails with DisplayUnavailable "cannot open display: ..." when the server
// cannot be reached or lacks the named screen.
Result<Connection> open_connection(std::string_view display);

}  // namespace vesk_core::x11
