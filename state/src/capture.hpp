// Screen, window, region and cursor captures of one display as PNG images.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/driver.hpp"
#include "core/src/error.hpp"
#include "core/src/records.hpp"
#include "core/src/x11.hpp"

namespace vesk_state {

class X11Capture final : public vesk_core::CaptureDriver {
public:
    // Proves that the display can be opened (the connection is closed again
    // at once) and keeps only its name.
    static vesk_core::Result<X11Capture> create(std::string_view display);

    const std::string& display() const { return display_; }

    // The whole root window at the screen's size.
    vesk_core::Result<vesk_core::Screenshot> screenshot() const override;
    // The inside of `window` (without its border).
    vesk_core::Result<vesk_core::Screenshot> screenshot_window(std::uint32_t window) const override;
    // The top-most viewable InputOutput child of the root that contains the
    // pointer, with its id; id 0 and the whole screen when there is none.
    vesk_core::Result<std::pair<std::uint32_t, vesk_core::Screenshot>> capture_at_cursor() const override;
    // A padded region of `window` given by two display corners, downscaled
    // to at most 500 pixels of width (see plan_zoom).
    vesk_core::Result<vesk_core::RegionCapture> capture_region(std::uint32_t window, double x1, double y1, double x2,
                                                               double y2) const override;

private:
    explicit X11Capture(std::string display) : display_(std::move(display)) {}
    std::string display_;
};

// Converts the data of a Z-pixmap GetImage reply (32 bits per pixel, bytes
// blue, green, red, unused; stride = data size / height) into tightly packed
// RGB8. Every pixel is checked against the data: data too short for 32-bit
// pixels (another pixel format) fails with InvalidArgument, as does a zero
// width or height.
vesk_core::Result<std::vector<std::uint8_t>> zpixmap_to_rgb(std::span<const std::uint8_t> data, std::uint16_t width,
                                                            std::uint16_t height);

// Reads a rectangle of a drawable (in its own coordinates) with GetImage and
// encodes it as PNG.
vesk_core::Result<vesk_core::Screenshot> capture_rect(const vesk_core::x11::Connection& conn, xcb_drawable_t drawable,
                                                      std::int16_t x, std::int16_t y, std::uint16_t width,
                                                      std::uint16_t height);

// Whether the point (px, py) lies in the rectangle at (x, y) of w x h; the
// sums are formed without overflow.
bool rect_contains(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::int32_t px,
                   std::int32_t py);

}  // namespace vesk_state
