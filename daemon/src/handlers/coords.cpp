#include "daemon/src/handlers/coords.hpp"

#include <cmath>

#include "core/src/numeric.hpp"

namespace vesk_daemon::handlers {

std::int64_t truncate_coord(double v) { return vesk_core::saturate_float<std::int64_t>(v); }

std::int64_t map_zoom_coord(double v, std::int32_t origin, double scale) {
    double q = v / scale;
    std::int32_t r = std::isnan(q) ? 0 : vesk_core::saturate_float<std::int32_t>(std::round(q));
    // Wrapping addition, done in unsigned arithmetic.
    auto sum = static_cast<std::uint32_t>(origin) + static_cast<std::uint32_t>(r);
    return static_cast<std::int32_t>(sum);
}

}  // namespace vesk_daemon::handlers
