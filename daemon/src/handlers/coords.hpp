// Coordinates of the pointer tools: display pixels given as floats, or
// pixels of the last zoom image mapped back to the display.
#pragma once

#include <cstdint>
#include <utility>

namespace vesk_daemon::handlers {

// Truncation toward zero; NaN gives 0, values beyond the 64-bit range the
// nearest limit.
std::int64_t truncate_coord(double v);

// A zoom-image coordinate mapped to the display: v / scale rounded half away
// from zero (NaN gives 0), clamped to 32 bits, added to the origin with
// 32-bit wrap-around, widened to 64 bits.
std::int64_t map_zoom_coord(double v, std::int32_t origin, double scale);

}  // namespace vesk_daemon::handlers
