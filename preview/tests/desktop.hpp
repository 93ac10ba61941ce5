// Test helpers for the preview: reading windows and pixels of a desktop
// X server, painting a target screen, and driving the pointer.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/x11.hpp"

namespace vesk_preview::testing {

using vesk_core::x11::Connection;
using vesk_core::x11::Ptr;

inline Connection connect(const std::string& display) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) throw std::runtime_error(conn.error().text());
    return std::move(conn).value();
}

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The four colours of a painted target screen, clockwise from the top left.
inline constexpr std::uint32_t top_left = 0xFF0000;
inline constexpr std::uint32_t top_right = 0x00FF00;
inline constexpr std::uint32_t bottom_right = 0xFFFF00;
inline constexpr std::uint32_t bottom_left = 0x0000FF;

// Covers a screen with four coloured quadrants for as long as it lives.
class Quadrants {
public:
    explicit Quadrants(const std::string& display) : conn_(connect(display)) {
        const std::uint16_t w = conn_.screen()->width_in_pixels;
        const std::uint16_t h = conn_.screen()->height_in_pixels;
        xcb_window_t cover = make(conn_.root(), 0, 0, w, h, 0);
        const std::uint16_t hw = w / 2, hh = h / 2;
        make(cover, 0, 0, hw, hh, top_left);
        make(cover, static_cast<std::int16_t>(hw), 0, w - hw, hh, top_right);
        make(cover, 0, static_cast<std::int16_t>(hh), hw, h - hh, bottom_left);
        make(cover, static_cast<std::int16_t>(hw), static_cast<std::int16_t>(hh), w - hw, h - hh, bottom_right);
        EXPECT_TRUE(conn_.sync().ok());
    }

private:
    xcb_window_t make(xcb_window_t parent, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                      std::uint32_t colour) {
        xcb_window_t id = xcb_generate_id(conn_.get());
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, conn_.screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_.get(), id);
        return id;
    }
    Connection conn_;
};

// A rectangle of pixels of a drawable, as 0xRRGGBB.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
    bool operator==(const Pixels&) const = default;
};

inline Pixels grab(const Connection& conn, xcb_drawable_t drawable, int x, int y, int w, int h) {
    Pixels p;
    auto image = conn.reply(xcb_get_image_reply,
                            xcb_get_image(conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                                          static_cast<std::uint16_t>(h), ~0u));
    if (!image) return p;
    const std::uint8_t* data = xcb_get_image_data(image->get());
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) {
        const std::uint8_t* px = data + static_cast<std::size_t>(i) * 4;
        p.rgb.push_back(std::uint32_t{px[2]} << 16 | std::uint32_t{px[1]} << 8 | px[0]);
    }
    return p;
}

inline std::uint32_t pixel(const Connection& conn, int x, int y) {
    Pixels p = grab(conn, conn.root(), x, y, 1, 1);
    return p.rgb.empty() ? 0xFFFFFFFFu : p.rgb[0];
}

inline std::vector<xcb_window_t> children(const Connection& conn, xcb_window_t parent) {
    auto tree = conn.reply(xcb_query_tree_reply, xcb_query_tree(conn.get(), parent));
    if (!tree) return {};
    const xcb_window_t* c = xcb_query_tree_children(tree->get());
    return {c, c + xcb_query_tree_children_length(tree->get())};
}

inline std::optional<std::string> wm_name(const Connection& conn, xcb_window_t window) {
    auto prop = conn.reply(xcb_get_property_reply, xcb_get_property(conn.get(), 0, window, XCB_ATOM_WM_NAME,
                                                                     XCB_ATOM_STRING, 0, 1024));
    if (!prop || (*prop)->type == XCB_ATOM_NONE) return std::nullopt;
    const char* v = static_cast<const char*>(xcb_get_property_value(prop->get()));
    return std::string(v, static_cast<std::size_t>(xcb_get_property_value_length(prop->get())));
}

// The children of `parent` whose WM_NAME is `name`, bottom of the stack first.
inline std::vector<xcb_window_t> named(const Connection& conn, xcb_window_t parent, const std::string& name) {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : children(conn, parent))
        if (wm_name(conn, w) == name) out.push_back(w);
    return out;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// Position relative to the parent, and size.
inline Geometry geometry(const Connection& conn, xcb_window_t window) {
    auto g = conn.reply(xcb_get_geometry_reply, xcb_get_geometry(conn.get(), window));
    if (!g) return {};
    return {(*g)->x, (*g)->y, (*g)->width, (*g)->height};
}

inline bool viewable(const Connection& conn, xcb_window_t window) {
    auto a = conn.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(conn.get(), window));
    return a && (*a)->map_state == XCB_MAP_STATE_VIEWABLE;
}

inline int viewable_count(const Connection& conn, xcb_window_t parent) {
    int n = 0;
    for (xcb_window_t w : children(conn, parent)) n += viewable(conn, w) ? 1 : 0;
    return n;
}

// Moves the pointer the way a user would: the windows it leaves and enters
// hear of it.
inline void move_pointer(const Connection& conn, int x, int y) {
    xcb_warp_pointer(conn.get(), XCB_NONE, conn.root(), 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    EXPECT_TRUE(conn.sync().ok());
}

// Presses and releases button 1 at (x, y) through the X test extension.
inline void click(const Connection& conn, int x, int y) {
    move_pointer(conn, x, y);
    xcb_test_fake_input(conn.get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(conn.get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    EXPECT_TRUE(conn.sync().ok());
}

}  // namespace vesk_preview::testing
