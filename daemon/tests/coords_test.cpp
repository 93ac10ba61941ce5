#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/src/numeric.hpp"
#include "daemon/src/handlers/coords.hpp"

namespace {

using vesk_daemon::handlers::map_zoom_coord;
using vesk_daemon::handlers::truncate_coord;

TEST(TruncateCoord, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        std::int64_t out;
        std::int32_t driver;  // the low 32 bits the driver receives
    } rows[] = {
        {10.9, 10, 10},
        {-3.7, -3, -3},
        {4294967396.0, 4294967396, 100},  // 2^32 + 100
        {1e300, INT64_MAX, -1},
        {-1e300, INT64_MIN, 0},
        {nan, 0, 0},
        {inf, INT64_MAX, -1},
        {2147483648.0, 2147483648, INT32_MIN},
        {-0.0, 0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(truncate_coord(row.in), row.out) << row.in;
        EXPECT_EQ(vesk_core::low_i32(truncate_coord(row.in)), row.driver) << row.in;
    }
}

TEST(MapZoomCoord, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double v;
        std::int32_t origin;
        double scale;
        std::int64_t out;
    } rows[] = {
        {21, 100, 2.0, 111},   // 10.5 rounds away from zero to 11
        {9, 50, 2.0, 55},      // 4.5 to 5
        {-3, 100, 2.0, 98},    // -1.5 to -2
        {0, 50, 2.0, 50},
        {10, 7, 0.5, 27},
        {nan, 40, 1.0, 40},
        {5, 40, 0.0, -2147483609},     // +inf clamps to INT32_MAX, then 40 + it wraps
        {1e300, 1, 1.0, INT32_MIN},    // 1 + INT32_MAX wraps
        {-1e300, -1, 1.0, INT32_MAX},  // -1 + INT32_MIN wraps
        {2.5, 0, 1.0, 3},
        {-2.5, 0, 1.0, -3},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(map_zoom_coord(row.v, row.origin, row.scale), row.out) << row.v << " " << row.scale;
    }
}

}  // namespace
