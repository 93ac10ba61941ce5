// The geometry of the last zoom image of one display, kept so that pointer
// tools can take coordinates in that image's pixels.
#pragma once

#include <cstdint>

namespace vesk_daemon::handlers {

struct ZoomContext {
    // Display position of the zoom image's top-left pixel.
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    // Zoom-image pixels per display pixel.
    double scale = 1.0;
};

}  // namespace vesk_daemon::handlers
