#include "state/src/capture.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/src/job.hpp"
#include "state/src/png.hpp"
#include "state/src/resize.hpp"
#include "state/src/zoom.hpp"

namespace vesk_state {

using vesk_core::RegionCapture;
using vesk_core::Result;
using vesk_core::Screenshot;
using vesk_core::VeskError;
using vesk_core::x11::Connection;
using vesk_core::x11::open_connection;

namespace {

struct Geometry {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

Result<Geometry> geometry_of(const Connection& conn, xcb_drawable_t drawable) {
    auto g = conn.reply(xcb_get_geometry_reply, xcb_get_geometry(conn.get(), drawable));
    if (!g) return g.take_error();
    return Geometry{(*g)->width, (*g)->height};
}

// The root-window position of a window's inside origin.
Result<std::pair<std::int16_t, std::int16_t>> root_origin(const Connection& conn, xcb_window_t window) {
    auto t = conn.reply(xcb_translate_coordinates_reply,
                        xcb_translate_coordinates(conn.get(), window, conn.root(), 0, 0));
    if (!t) return t.take_error();
    return std::pair<std::int16_t, std::int16_t>{(*t)->dst_x, (*t)->dst_y};
}

Result<Screenshot> whole_screen(const Connection& conn) {
    return capture_rect(conn, conn.root(), 0, 0, conn.screen()->width_in_pixels, conn.screen()->height_in_pixels);
}

// A root child the pointer may be over: its id, root position and size.
struct Candidate {
    xcb_window_t id;
    std::int32_t x;
    std::int32_t y;
    std::uint16_t width;
    std::uint16_t height;
};

// Reads what the hit test needs of one root child. Nothing when the child
// is not a viewable InputOutput window or vanished on the way (its requests
// answer with an error); an error only when the connection itself fails.
Result<std::optional<Candidate>> candidate_of(const Connection& conn, xcb_window_t child) {
    auto skip_or_fail = [&](VeskError e) -> Result<std::optional<Candidate>> {
        if (!conn.status()) return e;
        return std::optional<Candidate>{};
    };
    auto attrs = conn.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(conn.get(), child));
    if (!attrs) return skip_or_fail(attrs.take_error());
    if ((*attrs)->map_state != XCB_MAP_STATE_VIEWABLE || (*attrs)->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        return std::optional<Candidate>{};
    auto geometry = geometry_of(conn, child);
    if (!geometry) return skip_or_fail(geometry.take_error());
    auto origin = root_origin(conn, child);
    if (!origin) return skip_or_fail(origin.take_error());
    return std::optional<Candidate>{
        Candidate{child, origin->first, origin->second, geometry->width, geometry->height}};
}

}  // namespace

bool rect_contains(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::int32_t px,
                   std::int32_t py) {
    const std::int64_t left = x, top = y;
    return px >= left && py >= top && px < left + std::int64_t{w} && py < top + std::int64_t{h};
}

namespace {

// The row stride of Z-pixmap data of 32-bit pixels, after checking that
// every pixel lies inside the data.
Result<std::size_t> zpixmap_stride(std::span<const std::uint8_t> data, std::uint16_t width, std::uint16_t height) {
    if (width == 0 || height == 0) return VeskError::invalid_argument("failed to create image buffer");
    const std::size_t w = width, h = height;
    const std::size_t stride = data.size() / h;
    // Pixel (c, r) occupies bytes r * stride + c * 4 to r * stride + c * 4 + 3.
    // With stride >= width * 4 the last one ends at or before height * stride,
    // which is at most the data size, so every pixel lies inside the data.
    // A shorter stride means another pixel format (rows would overlap).
    if (stride < w * 4) {
        return VeskError::invalid_argument("unsupported image format: " + std::to_string(data.size()) +
                                           " bytes of image data for " + std::to_string(w) + "x" + std::to_string(h) +
                                           " pixels of 32 bits");
    }
    return stride;
}

// One row of blue, green, red, unused pixels as RGB8.
void bgrx_to_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
    for (std::size_t c = 0; c < width; ++c) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        src += 4;
        dst += 3;
    }
}

using ImageReply = decltype(std::declval<Connection>().reply(xcb_get_image_reply, xcb_get_image_cookie_t{}));

ImageReply get_image(const Connection& conn, xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                     std::uint16_t width, std::uint16_t height) {
    return conn.reply(xcb_get_image_reply, xcb_get_image(conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width,
                                                         height, 0xFFFFFFFFu));
}

std::span<const std::uint8_t> image_data(const xcb_get_image_reply_t* reply) {
    return {xcb_get_image_data(reply), static_cast<std::size_t>(xcb_get_image_data_length(reply))};
}

// The pixels of a rectangle as RGB8 (GetImage, then the conversion).
Result<std::vector<std::uint8_t>> capture_rgb(const Connection& conn, xcb_drawable_t drawable, std::int16_t x,
                                              std::int16_t y, std::uint16_t width, std::uint16_t height) {
    auto image = get_image(conn, drawable, x, y, width, height);
    if (!image) return image.take_error();
    return zpixmap_to_rgb(image_data(image->get()), width, height);
}

}  // namespace

Result<std::vector<std::uint8_t>> zpixmap_to_rgb(std::span<const std::uint8_t> data, std::uint16_t width,
                                                 std::uint16_t height) {
    auto stride = zpixmap_stride(data, width, height);
    if (!stride) return stride.take_error();
    const std::size_t w = width, h = height;
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t r = 0; r < h; ++r) bgrx_to_rgb(data.data() + r * *stride, rgb.data() + r * w * 3, w);
    return rgb;
}

Result<Screenshot> capture_rect(const Connection& conn, xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                std::uint16_t width, std::uint16_t height) {
    auto image = get_image(conn, drawable, x, y, width, height);
    if (!image) return image.take_error();
    const std::span<const std::uint8_t> data = image_data(image->get());
    auto stride = zpixmap_stride(data, width, height);
    if (!stride) return stride.take_error();
    // The rows go from the reply straight into the encoder's filter.
    auto png = encode_png_rows(width, height, [&](std::uint32_t r, std::uint8_t* scratch) {
        bgrx_to_rgb(data.data() + r * *stride, scratch, width);
        return scratch;
    });
    if (!png) return png.take_error();
    return Screenshot{std::move(*png)};
}

Result<X11Capture> X11Capture::create(std::string_view display) {
    auto conn = open_connection(display);
    if (!conn) return conn.take_error();
    return X11Capture(std::string(display));
}

Result<Screenshot> X11Capture::screenshot() const {
    return vesk_core::run_job([&]() -> Result<Screenshot> {
        auto conn = open_connection(display_);
        if (!conn) return conn.take_error();
        return whole_screen(*conn);
    });
}

Result<Screenshot> X11Capture::screenshot_window(std::uint32_t window) const {
    return vesk_core::run_job([&]() -> Result<Screenshot> {
        auto conn = open_connection(display_);
        if (!conn) return conn.take_error();
        auto geometry = geometry_of(*conn, window);
        if (!geometry) return geometry.take_error();
        return capture_rect(*conn, window, 0, 0, geometry->width, geometry->height);
    });
}

Result<std::pair<std::uint32_t, Screenshot>> X11Capture::capture_at_cursor() const {
    using Hit = std::pair<std::uint32_t, Screenshot>;
    return vesk_core::run_job([&]() -> Result<Hit> {
        auto conn = open_connection(display_);
        if (!conn) return conn.take_error();
        const Connection& c = *conn;
        auto pointer = c.reply(xcb_query_pointer_reply, xcb_query_pointer(c.get(), c.root()));
        if (!pointer) return pointer.take_error();
        const std::int32_t px = (*pointer)->root_x, py = (*pointer)->root_y;
        auto tree = c.reply(xcb_query_tree_reply, xcb_query_tree(c.get(), c.root()));
        if (!tree) return tree.take_error();
        const xcb_window_t* children = xcb_query_tree_children(tree->get());
        const int count = xcb_query_tree_children_length(tree->get());
        // The server lists the children bottom-most first: scan from the top.
        for (int i = count - 1; i >= 0; --i) {
            auto candidate = candidate_of(c, children[i]);
            if (!candidate) return candidate.take_error();
            if (!*candidate) continue;
            const Candidate& k = **candidate;
            if (!rect_contains(k.x, k.y, k.width, k.height, px, py)) continue;
            auto shot = capture_rect(c, k.id, 0, 0, k.width, k.height);
            if (!shot) return shot.take_error();
            return Hit{k.id, std::move(*shot)};
        }
        auto shot = whole_screen(c);
        if (!shot) return shot.take_error();
        return Hit{0, std::move(*shot)};
    });
}

Result<RegionCapture> X11Capture::capture_region(std::uint32_t window, double x1, double y1, double x2,
                                                 double y2) const {
    return vesk_core::run_job([&]() -> Result<RegionCapture> {
        auto conn = open_connection(display_);
        if (!conn) return conn.take_error();
        auto geometry = geometry_of(*conn, window);
        if (!geometry) return geometry.take_error();
        auto origin = root_origin(*conn, window);
        if (!origin) return origin.take_error();
        const ZoomPlan plan = plan_zoom(origin->first, origin->second, geometry->width, geometry->height, x1, y1,
                                        x2, y2);
        RegionCapture result;
        if (plan.resample) {
            // PNG is lossless: resampling the captured pixels gives the image
            // that decoding their PNG would.
            auto rgb = capture_rgb(*conn, window, plan.x, plan.y, plan.width, plan.height);
            if (!rgb) return rgb.take_error();
            auto small = resize_rgb_triangle(*rgb, plan.width, plan.height, plan.out_width, plan.out_height);
            if (small.empty()) return VeskError::invalid_argument("failed to resize capture");
            rgb->clear();
            rgb->shrink_to_fit();
            auto png = encode_png_rgb(small, plan.out_width, plan.out_height);
            if (!png) return png.take_error();
            result.png = std::move(*png);
        } else {
            auto shot = capture_rect(*conn, window, plan.x, plan.y, plan.width, plan.height);
            if (!shot) return shot.take_error();
            result.png = std::move(shot->png);
        }
        result.origin_x = plan.origin_x;
        result.origin_y = plan.origin_y;
        result.scale = plan.scale;
        return result;
    });
}

}  // namespace vesk_state
