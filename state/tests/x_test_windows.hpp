// Test windows painted with known colours on a private X server: a client
// connection that creates, names and maps windows and waits for the window
// manager to take them.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/x_server.hpp"

namespace vesk_state_testing {

// 0xRRGGBB in the default TrueColor visual of a depth-24 screen.
struct Colour {
    std::uint8_t r, g, b;
    std::uint32_t pixel() const { return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b; }
    bool operator==(const Colour&) const = default;
};

inline constexpr Colour red{255, 0, 0};
inline constexpr Colour green{0, 200, 0};
inline constexpr Colour blue{0, 0, 255};
inline constexpr Colour yellow{250, 240, 10};

struct WindowSpec {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 100, height = 100;
    Colour colour = red;
    bool override_redirect = false;
    std::optional<std::uint32_t> pid = std::nullopt;        // _NET_WM_PID, CARDINAL/32
    std::optional<std::string> net_name = std::nullopt;  // _NET_WM_NAME, UTF8_STRING
    std::optional<std::string> wm_name = std::nullopt;   // WM_NAME, STRING
};

// A private X server with openbox.
inline std::unique_ptr<vesk_testing::XServer> start_with_window_manager() {
    vesk_testing::XServerOptions options;
    options.window_manager = true;
    return vesk_testing::XServer::start(options);
}

class TestWindows {
public:
    explicit TestWindows(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_)) ADD_FAILURE() << "cannot connect to " << display;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    ~TestWindows() { xcb_disconnect(conn_); }
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    xcb_connection_t* get() const { return conn_; }
    xcb_window_t root() const { return screen_->root; }

    xcb_atom_t atom(const std::string& name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, name.size(), name.c_str()), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }

    // Creates (not maps) an InputOutput window filled with its colour.
    xcb_window_t create(const WindowSpec& spec, xcb_window_t parent = XCB_NONE) {
        xcb_window_t w = xcb_generate_id(conn_);
        const std::uint32_t values[] = {spec.colour.pixel(), spec.override_redirect ? 1u : 0u};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, parent == XCB_NONE ? root() : parent, spec.x, spec.y,
                          spec.width, spec.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        set_user_position(w, spec);
        sizes_[w] = {spec.width, spec.height};
        positions_[w] = {spec.x, spec.y};
        if (spec.pid) set_cardinal(w, "_NET_WM_PID", *spec.pid);
        if (spec.net_name) set_text(w, "_NET_WM_NAME", "UTF8_STRING", *spec.net_name);
        if (spec.wm_name) xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                              8, spec.wm_name->size(), spec.wm_name->data());
        xcb_flush(conn_);
        return w;
    }

    // A mapped override-redirect InputOnly window (never drawn).
    xcb_window_t create_input_only(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height) {
        xcb_window_t w = xcb_generate_id(conn_);
        const std::uint32_t values[] = {1u};
        xcb_create_window(conn_, 0, w, root(), x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_, w);
        settle();
        return w;
    }

    // Asks the window manager to honour the window's position.
    void set_user_position(xcb_window_t w, const WindowSpec& spec) {
        std::uint32_t hints[18] = {};
        hints[0] = 1;  // USPosition
        hints[1] = static_cast<std::uint32_t>(spec.x);
        hints[2] = static_cast<std::uint32_t>(spec.y);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
    }

    void set_cardinal(xcb_window_t w, const std::string& property, std::uint32_t value) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    void set_text(xcb_window_t w, const std::string& property, const std::string& type, const std::string& text) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(property), atom(type), 8, text.size(),
                            text.data());
    }

    // Maps a window and waits until it is mapped (and, under a window
    // manager, listed as a managed client). It is viewable once its
    // ancestors are mapped too.
    void map(xcb_window_t w, bool managed = false) {
        xcb_map_window(conn_, w);
        xcb_flush(conn_);
        wait_for([&] { return map_state(w) != XCB_MAP_STATE_UNMAPPED && (!managed || in_client_list(w)); },
                 "window to be mapped");
        settle();
        if (managed) restore_size(w);
    }

    xcb_window_t create_mapped(const WindowSpec& spec, bool managed = false) {
        xcb_window_t w = create(spec);
        map(w, managed);
        return w;
    }

    std::uint8_t map_state(xcb_window_t w) {
        auto* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
        std::uint8_t state = a ? a->map_state : std::uint8_t{XCB_MAP_STATE_UNMAPPED};
        std::free(a);
        return state;
    }

    std::vector<xcb_window_t> client_list() {
        std::vector<xcb_window_t> out;
        auto* p = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, root(), atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        if (p) {
            auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(p));
            out.assign(ids, ids + xcb_get_property_value_length(p) / 4);
        }
        std::free(p);
        return out;
    }

    bool in_client_list(xcb_window_t w) {
        for (auto id : client_list())
            if (id == w) return true;
        return false;
    }

    // The top-level ancestor of a window (its window manager frame).
    xcb_window_t top_level(xcb_window_t w) {
        for (;;) {
            auto* t = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr);
            if (!t) return XCB_NONE;
            xcb_window_t parent = t->parent;
            std::free(t);
            if (parent == root() || parent == XCB_NONE) return w;
            w = parent;
        }
    }

    struct Rect {
        std::int32_t x, y;
        std::uint32_t width, height;
    };
    // A window's inside in root coordinates.
    Rect root_rect(xcb_window_t w) {
        auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        auto* t = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root(), 0, 0), nullptr);
        Rect r{0, 0, 0, 0};
        if (g && t) r = {t->dst_x, t->dst_y, g->width, g->height};
        std::free(g);
        std::free(t);
        return r;
    }

    void warp_pointer(std::int16_t x, std::int16_t y) {
        xcb_warp_pointer(conn_, XCB_NONE, root(), 0, 0, 0, 0, x, y);
        settle();
    }

    // One round trip, so every request before it has been processed, then
    // a short pause for the window manager to follow.
    void settle() {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    template <typename Pred>
    void wait_for(Pred pred, const char* what) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "timed out waiting for " << what;
    }

private:
    // Openbox, shortly after it started, may squeeze a window it takes
    // over into 1x1 at the screen's centre; ask again for the place and size
    // the window was created with.
    void restore_size(xcb_window_t w) {
        auto wanted = sizes_.find(w);
        if (wanted == sizes_.end()) return;
        const auto [width, height] = wanted->second;
        auto has_size = [&] {
            const Rect r = root_rect(w);
            return r.width == width && r.height == height;
        };
        if (has_size()) return;
        const auto [x, y] = positions_[w];
        const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), width, height};
        xcb_configure_window(conn_, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(conn_);
        wait_for(has_size, "window manager to restore the window's size");
    }

    std::map<xcb_window_t, std::pair<std::uint16_t, std::uint16_t>> sizes_;
    std::map<xcb_window_t, std::pair<std::int16_t, std::int16_t>> positions_;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace vesk_state_testing
