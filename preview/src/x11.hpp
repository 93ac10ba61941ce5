// X11 helpers of the preview: the user's desktop connection, window
// properties, core-font text and image uploads.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/error.hpp"
#include "core/src/x11.hpp"

namespace vesk_preview::x11 {

using vesk_core::x11::Connection;

// The user's desktop: `configured` when given, else the DISPLAY variable,
// else ":0" (also when DISPLAY is not valid UTF-8).
std::string user_display_name(const std::optional<std::string>& configured);

// Connects to the user's desktop; DisplayUnavailable "cannot connect to
// {name}: {reason}" on failure.
vesk_core::Result<Connection> connect_user(std::string_view name);

// _NET_WM_WINDOW_OPACITY as one CARDINAL, checked.
vesk_core::Status set_opacity(const Connection& conn, xcb_window_t window, std::uint32_t opacity);
// WM_NAME as the title's bytes (type STRING, format 8), checked.
vesk_core::Status set_title(const Connection& conn, xcb_window_t window, std::string_view title);

// A core font opened under a fresh id, closed when dropped.
class Font {
public:
    static vesk_core::Result<Font> open(const Connection& conn, std::string_view name);
    ~Font();
    Font(Font&& other) noexcept;
    Font& operator=(Font&&) = delete;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    xcb_font_t id() const { return id_; }

private:
    Font(xcb_connection_t* conn, xcb_font_t id) : conn_(conn), id_(id) {}
    xcb_connection_t* conn_;
    xcb_font_t id_;
};

// The font every preview text is drawn with.
inline constexpr std::string_view text_font = "10x20";

// ImageText8 of at most 255 bytes of `text` (unchecked).
void image_text(const Connection& conn, xcb_drawable_t drawable, xcb_gcontext_t gc, std::int32_t x, std::int32_t y,
                std::string_view text);

// The bits per pixel of ZPixmap images of `depth` on this server.
std::optional<std::uint8_t> bits_per_pixel(const Connection& conn, std::uint8_t depth);

// PutImage of a ZPixmap of rows `stride` bytes apart at (0, 0), split into
// bands that fit the server's request size, each checked.
vesk_core::Status put_image(const Connection& conn, xcb_drawable_t drawable, xcb_gcontext_t gc, std::uint32_t width,
                            std::uint32_t height, std::uint8_t depth, const std::uint8_t* data, std::size_t stride);

// ConfigureWindow with position and size (unchecked).
void move_resize(const Connection& conn, xcb_window_t window, std::int32_t x, std::int32_t y, std::uint32_t width,
                 std::uint32_t height);

// Saturating conversions to the protocol's 16-bit fields.
std::int16_t coord16(std::int64_t v);
std::uint16_t size16(std::int64_t v);

}  // namespace vesk_preview::x11
