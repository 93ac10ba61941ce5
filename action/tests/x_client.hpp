// A small X client of the test's own: windows, properties and the events
// that reach them, to observe what the operations under test sent.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/x11.hpp"

namespace vesk_action_test {

using vesk_core::x11::Ptr;

class XClient {
public:
    explicit XClient(const std::string& display) : conn_(open(display)) {}

    xcb_connection_t* get() const { return conn_.get(); }
    const vesk_core::x11::Connection& connection() const { return conn_; }
    xcb_window_t root() const { return conn_.root(); }

    xcb_atom_t atom(const std::string& name) const {
        auto a = conn_.intern_atom(name);
        EXPECT_TRUE(a.ok());
        return a.ok() ? *a : XCB_NONE;
    }

    // An input-output window; override-redirect windows are never managed.
    xcb_window_t create_window(xcb_window_t parent, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                               bool override_redirect, std::uint32_t event_mask = 0) const {
        const xcb_window_t id = xcb_generate_id(get());
        const std::uint32_t values[] = {0xffffff, override_redirect ? 1u : 0u, event_mask};
        check(xcb_create_window_checked(get(), XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0,
                                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values));
        return id;
    }

    void set_property(xcb_window_t w, const std::string& property, xcb_atom_t type, std::uint8_t format,
                      const void* data, std::uint32_t elements) const {
        check(xcb_change_property_checked(get(), XCB_PROP_MODE_REPLACE, w, atom(property), type, format, elements,
                                          data));
    }

    void set_pid(xcb_window_t w, std::uint32_t pid) const {
        set_property(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 1);
    }

    void map(xcb_window_t w) const { check(xcb_map_window_checked(get(), w)); }

    void select_input(xcb_window_t w, std::uint32_t mask) const {
        check(xcb_change_window_attributes_checked(get(), w, XCB_CW_EVENT_MASK, &mask));
    }

    // Round trip: every event the server queued for us before it is read.
    void sync() const { ASSERT_TRUE(conn_.sync().ok()); }

    // Events already received (after a sync), oldest first.
    std::vector<Ptr<xcb_generic_event_t>> drain() const {
        sync();
        std::vector<Ptr<xcb_generic_event_t>> out;
        while (xcb_generic_event_t* e = xcb_poll_for_event(get())) out.emplace_back(e);
        return out;
    }

    // The first event that satisfies `pred`, waiting up to `timeout`;
    // other events are dropped.
    Ptr<xcb_generic_event_t> wait_for(const std::function<bool(const xcb_generic_event_t&)>& pred,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(get())) {
                Ptr<xcb_generic_event_t> e(raw);
                if (pred(*e)) return e;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }

    // Polls `cond` until it holds or `timeout` passes.
    static bool eventually(const std::function<bool()>& cond,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }

    // Position relative to the parent and size.
    Ptr<xcb_get_geometry_reply_t> geometry(xcb_window_t w) const {
        return Ptr<xcb_get_geometry_reply_t>(xcb_get_geometry_reply(get(), xcb_get_geometry(get(), w), nullptr));
    }

    std::optional<xcb_window_t> parent(xcb_window_t w) const {
        Ptr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(get(), xcb_query_tree(get(), w), nullptr));
        if (!tree) return std::nullopt;
        return tree->parent;
    }

    // The 32-bit values of a property, empty when it is missing.
    std::vector<std::uint32_t> property32(xcb_window_t w, const std::string& property, xcb_atom_t type) const {
        Ptr<xcb_get_property_reply_t> r(
            xcb_get_property_reply(get(), xcb_get_property(get(), 0, w, atom(property), type, 0, 1024), nullptr));
        if (!r || r->format != 32) return {};
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        return {v, v + xcb_get_property_value_length(r.get()) / 4};
    }

private:
    static vesk_core::x11::Connection open(const std::string& display) {
        auto c = vesk_core::x11::open_connection(display);
        if (!c.ok()) throw std::runtime_error(c.error().text());
        return std::move(c).value();
    }

    void check(xcb_void_cookie_t cookie) const {
        auto s = conn_.check(cookie);
        ASSERT_TRUE(s.ok()) << s.error().text();
    }

    vesk_core::x11::Connection conn_;
};

inline std::uint8_t event_type(const xcb_generic_event_t& e) { return e.response_type & 0x7f; }

}  // namespace vesk_action_test
