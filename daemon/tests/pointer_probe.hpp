// A window of the test's own on a display under test. It logs every event
// that reaches it, one line per event, to a file, so that a test sees where
// injected input landed and what the window manager asked of the window:
//
//   press B RX RY STATE        release B RX RY STATE     motion RX RY STATE
//   key-press KEYSYM STATE     key-release KEYSYM STATE  (KEYSYM in hex)
//   focus-in   focus-out   configure W H   delete-request
//
// RX and RY are root (display) coordinates; KEYSYM is the unshifted keysym of
// the key. A red block, a child window that selects no input, sits inside
// the probe, so events over it are logged by the probe too.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "action/tests/x_client.hpp"
#include "core/src/x11.hpp"
#include "testing/temp_dir.hpp"

namespace vesk_daemon_test {

using vesk_action_test::XClient;
using vesk_core::x11::Ptr;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

inline std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class ProbeWindow {
public:
    struct Options {
        // Requested place and inside size; the window manager frames it.
        Rect window{60, 60, 400, 300};
        // The red block, in window coordinates.
        Rect block{100, 80, 40, 40};
        std::string name = "probe";
    };

    ProbeWindow(const std::string& display, std::string log_path, const Options& options)
        : conn_(open(display)), log_path_(std::move(log_path)), options_(options) {
        std::ofstream(log_path_, std::ios::trunc).flush();
        wait_for_work_area();
        read_keymap();
        create();
        thread_ = std::thread([this] { run(); });
        settle();
    }

    ~ProbeWindow() {
        stop_ = true;
        thread_.join();
        xcb_destroy_window(conn_.get(), window_);
        (void)conn_.sync();
    }

    ProbeWindow(const ProbeWindow&) = delete;
    ProbeWindow& operator=(const ProbeWindow&) = delete;

    xcb_window_t id() const { return window_; }

    // Display position of the window's inside top-left corner, and its size.
    Rect rect() const {
        Rect r;
        Ptr<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
            conn_.get(), xcb_translate_coordinates(conn_.get(), window_, conn_.root(), 0, 0), nullptr));
        Ptr<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(conn_.get(), xcb_get_geometry(conn_.get(), window_), nullptr));
        if (!t || !g) return r;
        return {t->dst_x, t->dst_y, g->width, g->height};
    }

    // Display rectangle of the red block.
    Rect block() const {
        Rect r = rect();
        return {r.x + options_.block.x, r.y + options_.block.y, options_.block.width, options_.block.height};
    }

    // The top-level window holding the probe (the window manager's frame)
    // and its display rectangle.
    std::pair<xcb_window_t, Rect> frame() const {
        xcb_window_t w = window_;
        for (;;) {
            Ptr<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(conn_.get(), xcb_query_tree(conn_.get(), w), nullptr));
            if (!tree || tree->parent == conn_.root()) break;
            w = tree->parent;
        }
        Ptr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_.get(), xcb_get_geometry(conn_.get(), w), nullptr));
        if (!g) return {w, {}};
        return {w, {g->x, g->y, g->width, g->height}};
    }

    // Whether the probe holds the keyboard focus.
    bool focused() const {
        Ptr<xcb_get_input_focus_reply_t> f(
            xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
        return f && f->focus == window_;
    }

    std::vector<std::string> lines() const {
        std::ifstream in(log_path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::size_t mark() const { return lines().size(); }

    // The lines logged after `from` that begin with one of `kinds`, once
    // `count` of them are there (or after the time-out, with what came).
    std::vector<std::string> wait_lines(std::size_t from, const std::vector<std::string>& kinds, std::size_t count,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::vector<std::string> found;
        XClient::eventually(
            [&] {
                found.clear();
                auto all = lines();
                for (std::size_t i = from; i < all.size(); ++i) {
                    const auto w = words(all[i]);
                    for (const auto& k : kinds)
                        if (!w.empty() && w[0] == k) found.push_back(all[i]);
                }
                return found.size() >= count;
            },
            timeout);
        return found;
    }

    // A keysym or mask as the log writes it.
    static std::string hex(std::uint32_t v) {
        std::ostringstream out;
        out << "0x" << std::hex << v;
        return out.str();
    }

private:
    static vesk_core::x11::Connection open(const std::string& display) {
        auto c = vesk_core::x11::open_connection(display);
        if (!c.ok()) throw std::runtime_error(c.error().text());
        return std::move(c).value();
    }

    xcb_atom_t atom(const char* name) const {
        auto a = conn_.intern_atom(name);
        return a.ok() ? *a : XCB_NONE;
    }

    // Openbox squeezes windows mapped before it knows the screen.
    void wait_for_work_area() const {
        const xcb_atom_t work_area = atom("_NET_WORKAREA");
        bool known = XClient::eventually([&] {
            Ptr<xcb_get_property_reply_t> p(xcb_get_property_reply(
                conn_.get(), xcb_get_property(conn_.get(), 0, conn_.root(), work_area, XCB_ATOM_CARDINAL, 0, 4),
                nullptr));
            if (!p || xcb_get_property_value_length(p.get()) < 16) return false;
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(p.get()));
            return v[2] > 0 && v[3] > 0;
        });
        if (!known) ADD_FAILURE() << "the window manager published no work area";
    }

    void read_keymap() {
        const xcb_setup_t* setup = xcb_get_setup(conn_.get());
        min_keycode_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Ptr<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            conn_.get(), xcb_get_keyboard_mapping(conn_.get(), setup->min_keycode, count), nullptr));
        if (!map) return;
        per_keycode_ = map->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
    }

    std::uint32_t keysym_of(xcb_keycode_t code) const {
        const std::size_t i = static_cast<std::size_t>(code - min_keycode_) * per_keycode_;
        return i < keysyms_.size() ? keysyms_[i] : 0;
    }

    void create() {
        xcb_connection_t* c = conn_.get();
        const Rect& w = options_.window;
        window_ = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                     XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                     XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                     XCB_EVENT_MASK_FOCUS_CHANGE;
        const std::uint32_t values[] = {0xffffff, events};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, conn_.root(), static_cast<std::int16_t>(w.x),
                          static_cast<std::int16_t>(w.y), static_cast<std::uint16_t>(w.width),
                          static_cast<std::uint16_t>(w.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // USPosition and USSize: the window manager keeps the place asked for.
        std::uint32_t hints[18] = {};
        hints[0] = 1 | 2;
        hints[1] = static_cast<std::uint32_t>(w.x);
        hints[2] = static_cast<std::uint32_t>(w.y);
        hints[3] = static_cast<std::uint32_t>(w.width);
        hints[4] = static_cast<std::uint32_t>(w.height);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(options_.name.size()), options_.name.data());
        wm_protocols_ = atom("WM_PROTOCOLS");
        wm_delete_ = atom("WM_DELETE_WINDOW");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, wm_protocols_, XCB_ATOM_ATOM, 32, 1, &wm_delete_);

        const Rect& b = options_.block;
        const xcb_window_t block = xcb_generate_id(c);
        const std::uint32_t red = 0xff0000;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, block, window_, static_cast<std::int16_t>(b.x),
                          static_cast<std::int16_t>(b.y), static_cast<std::uint16_t>(b.width),
                          static_cast<std::uint16_t>(b.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &red);
        xcb_map_window(c, block);
        xcb_map_window(c, window_);
        ASSERT_TRUE(conn_.sync().ok());
    }

    // Waits until the window manager framed the window at its size and has
    // stopped moving it.
    void settle() {
        auto framed = [&] {
            Ptr<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
                conn_.get(), xcb_get_window_attributes(conn_.get(), window_), nullptr));
            return a && a->map_state == XCB_MAP_STATE_VIEWABLE && frame().first != window_;
        };
        // A map request that reaches openbox while it is still starting is
        // dropped: ask again until the window is framed.
        bool done = false;
        for (int attempt = 0; attempt < 10 && !done; ++attempt) {
            if (attempt > 0) {
                xcb_map_window(conn_.get(), window_);
                (void)conn_.sync();
            }
            done = XClient::eventually(framed, std::chrono::seconds(1));
        }
        if (!done) ADD_FAILURE() << "the window manager did not frame the probe";
        const Rect& w = options_.window;
        auto sized = [&] {
            Rect r = rect();
            return r.width == w.width && r.height == w.height;
        };
        if (!XClient::eventually(sized, std::chrono::milliseconds(500))) {
            const std::uint32_t values[] = {static_cast<std::uint32_t>(w.x), static_cast<std::uint32_t>(w.y),
                                            static_cast<std::uint32_t>(w.width), static_cast<std::uint32_t>(w.height)};
            xcb_configure_window(conn_.get(), window_,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                     XCB_CONFIG_WINDOW_HEIGHT,
                                 values);
            (void)conn_.sync();
            if (!XClient::eventually(sized)) ADD_FAILURE() << "the probe did not get its size";
        }
        Rect last = rect();
        XClient::eventually([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Rect now = rect();
            bool same = now.x == last.x && now.y == last.y;
            last = now;
            return same;
        });
    }

    void log(const std::string& line) {
        std::ofstream out(log_path_, std::ios::app);
        out << line << '\n';
    }

    void run() {
        const int fd = xcb_get_file_descriptor(conn_.get());
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20);
            while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_.get())) {
                Ptr<xcb_generic_event_t> e(raw);
                handle(*e);
            }
        }
    }

    void handle(const xcb_generic_event_t& e) {
        std::ostringstream line;
        switch (e.response_type & 0x7f) {
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                const auto& b = reinterpret_cast<const xcb_button_press_event_t&>(e);
                line << ((e.response_type & 0x7f) == XCB_BUTTON_PRESS ? "press " : "release ") << int(b.detail)
                     << ' ' << b.root_x << ' ' << b.root_y << ' ' << b.state;
                break;
            }
            case XCB_MOTION_NOTIFY: {
                const auto& m = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
                line << "motion " << m.root_x << ' ' << m.root_y << ' ' << m.state;
                break;
            }
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE: {
                const auto& k = reinterpret_cast<const xcb_key_press_event_t&>(e);
                line << ((e.response_type & 0x7f) == XCB_KEY_PRESS ? "key-press " : "key-release ")
                     << hex(keysym_of(k.detail)) << ' ' << k.state;
                break;
            }
            case XCB_FOCUS_IN:
            case XCB_FOCUS_OUT: {
                const auto& f = reinterpret_cast<const xcb_focus_in_event_t&>(e);
                // Pointer-mode focus events only echo the real ones.
                if (f.detail == XCB_NOTIFY_DETAIL_POINTER || f.mode == XCB_NOTIFY_MODE_GRAB ||
                    f.mode == XCB_NOTIFY_MODE_UNGRAB)
                    return;
                line << ((e.response_type & 0x7f) == XCB_FOCUS_IN ? "focus-in" : "focus-out");
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto& c = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
                if (c.window != window_) return;
                line << "configure " << c.width << ' ' << c.height;
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(e);
                if (m.type != wm_protocols_ || m.data.data32[0] != wm_delete_) return;
                line << "delete-request";
                break;
            }
            default:
                return;
        }
        log(line.str());
    }

    vesk_core::x11::Connection conn_;
    std::string log_path_;
    Options options_;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t wm_protocols_ = XCB_NONE;
    xcb_atom_t wm_delete_ = XCB_NONE;
    xcb_keycode_t min_keycode_ = 8;
    std::size_t per_keycode_ = 1;
    std::vector<xcb_keysym_t> keysyms_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vesk_daemon_test
