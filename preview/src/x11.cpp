#include "preview/src/x11.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/src/numeric.hpp"
#include "core/src/utf8.hpp"

namespace vesk_preview::x11 {
std::string user_display_name(const std::optional<std::string>& configured) {
    if (configured) return *configured;
    const char* env = std::getenv("DISPLAY");
    if (!env || !vesk_core::utf8::is_valid(env)) return ":0";
    return env;
}

vesk_core::Result<Connection> connect_user(std::string_view name) {
    auto conn = vesk_core::x11::open_connection(name);
    if (!conn) {
        return vesk_core::VeskError::display_unavailable("cannot connect to " + std::string(name) + ": " +
                                                         conn.error().detail());
    }
    return std::move(conn).value();
}

vesk_core::Status set_opacity(const Connection& conn, xcb_window_t window, std::uint32_t opacity) {
    auto atom = conn.intern_atom("_NET_WM_WINDOW_OPACITY");
    if (!atom) return atom.take_error();
    return conn.check(xcb_change_property_checked(conn.get(), XCB_PROP_MODE_REPLACE, window, *atom,
                                                  XCB_ATOM_CARDINAL, 32, 1, &opacity));
}

vesk_core::Status set_title(const Connection& conn, xcb_window_t window, std::string_view title) {
    return conn.check(xcb_change_property_checked(conn.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                                                  XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
                                                  title.data()));
}

vesk_core::Result<Font> Font::open(const Connection& conn, std::string_view name) {
    xcb_font_t id = xcb_generate_id(conn.get());
    VESK_TRY(conn.check(
        xcb_open_font_checked(conn.get(), id, static_cast<std::uint16_t>(name.size()), name.data())));
    return Font(conn.get(), id);
}

Font::~Font() {
    if (conn_) xcb_close_font(conn_, id_);
}

Font::Font(Font&& other) noexcept : conn_(other.conn_), id_(other.id_) { other.conn_ = nullptr; }

void image_text(const Connection& conn, xcb_drawable_t drawable, xcb_gcontext_t gc, std::int32_t x, std::int32_t y,
                std::string_view text) {
    text = text.substr(0, 255);
    xcb_image_text_8(conn.get(), static_cast<std::uint8_t>(text.size()), drawable, gc, coord16(x), coord16(y),
                     text.data());
}

std::optional<std::uint8_t> bits_per_pixel(const Connection& conn, std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(conn.get());
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    }
    return std::nullopt;
}

vesk_core::Status put_image(const Connection& conn, xcb_drawable_t drawable, xcb_gcontext_t gc, std::uint32_t width,
                            std::uint32_t height, std::uint8_t depth, const std::uint8_t* data, std::size_t stride) {
    if (width == 0 || height == 0 || stride == 0) return vesk_core::ok();
    // The request's length counts 4-byte units; 24 bytes go to its header.
    const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(conn.get())} * 4;
    const std::size_t room = max_bytes > 24 ? max_bytes - 24 : 0;
    const std::size_t rows_per_band = std::max<std::size_t>(room / stride, 1);
    for (std::size_t row = 0; row < height; row += rows_per_band) {
        const std::size_t rows = std::min<std::size_t>(rows_per_band, height - row);
        VESK_TRY(conn.check(xcb_put_image_checked(
            conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, size16(width), size16(rows), 0, coord16(row), 0,
            depth, static_cast<std::uint32_t>(rows * stride), data + row * stride)));
    }
    return vesk_core::ok();
}

void move_resize(const Connection& conn, xcb_window_t window, std::int32_t x, std::int32_t y, std::uint32_t width,
                 std::uint32_t height) {
    // INT16 fields travel sign-extended in the 32-bit value list.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), size16(width),
                                    size16(height)};
    xcb_configure_window(conn.get(), window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
}

std::int16_t coord16(std::int64_t v) { return vesk_core::saturate_int<std::int16_t>(v); }
std::uint16_t size16(std::int64_t v) { return vesk_core::saturate_int<std::uint16_t>(v); }

}  // namespace vesk_preview::x11
