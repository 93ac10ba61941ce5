// The arithmetic of a zoom capture: which rectangle of a window to read,
// how large the zoom image becomes, and how it maps back to the display.
#pragma once

#include <cstdint>

namespace vesk_state {

// The widest zoom image, in pixels.
inline constexpr double zoom_max_width = 500.0;

struct ZoomPlan {
    // The rectangle to read, in window coordinates.
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // Whether the captured image is downscaled, and to what size. Without
    // downscaling the image stays width x height, and out_width is only the
    // numerator of the scale.
    bool resample = false;
    std::uint32_t out_width = 1;
    std::uint32_t out_height = 1;
    // Display position of the rectangle's top-left corner, and zoom-image
    // pixels per display pixel.
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    double scale = 1.0;
};

// Plans the zoom of the region with corners (x1, y1) and (x2, y2) (display
// coordinates, either order) in a window of window_width x window_height
// whose inside origin is at (window_x, window_y) on the display. The region
// is padded by 20% of its extent on each side, clamped to the window (at
// least one pixel stays inside), and downscaled to at most 500 pixels of
// width. A NaN corner value yields to the other value of its pair.
ZoomPlan plan_zoom(double window_x, double window_y, double window_width, double window_height, double x1, double y1,
                   double x2, double y2);

}  // namespace vesk_state
