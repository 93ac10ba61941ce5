#include "state/src/zoom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using vesk_state::plan_zoom;
using vesk_state::ZoomPlan;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Case {
    const char* what;
    double ox, oy, W, H;          // window origin on the display and size
    double x1, y1, x2, y2;        // region corners
    std::int16_t x, y;            // captured rectangle in the window
    std::uint16_t w, h;
    bool resample;
    std::uint32_t out_w, out_h;   // downscaled size (when resampling)
    std::int32_t origin_x, origin_y;
    double scale;
};

// A 300x200 window whose inside origin is at (100, 50) unless said.
const Case cases[] = {
    {"padded square inside the window", 100, 50, 300, 200, 110, 60, 160, 110, 0, 0, 70, 70, false, 70, 70, 100, 50,
     1.0},
    {"corners swapped", 100, 50, 300, 200, 160, 110, 110, 60, 0, 0, 70, 70, false, 70, 70, 100, 50, 1.0},
    {"corners crossed", 100, 50, 300, 200, 110, 110, 160, 60, 0, 0, 70, 70, false, 70, 70, 100, 50, 1.0},
    {"degenerate region", 100, 50, 300, 200, 150, 100, 150, 100, 50, 50, 1, 1, false, 1, 1, 150, 100, 1.0},
    // Padded right edge at 100.5: captured 100 wide, scale 101 / 100.5.
    {"half-pixel width", 100, 50, 300, 200, 100, 60, 183.75, 70, 0, 8, 100, 14, false, 101, 14, 100, 58,
     101.0 / 100.5},
    // 500 / 1000 of a 5-pixel height is 2.5, rounded away from zero.
    {"half-pixel output height", 0, 0, 1000, 5, 0, 0, 1000, 5, 0, 0, 1000, 5, true, 500, 3, 0, 0, 0.5},
    {"wider than the zoom limit", 0, 0, 1280, 800, 0, 0, 1280, 800, 0, 0, 1280, 800, true, 500, 313, 0, 0,
     500.0 / 1280.0},
    {"right of the window", 100, 50, 300, 200, 1000, 60, 1010, 70, 299, 8, 1, 14, false, 1, 14, 399, 58, 1.0},
    {"left of the window", 100, 50, 300, 200, 0, 60, 10, 70, 0, 8, 1, 14, false, 1, 14, 100, 58, 1.0},
    {"below the window", 100, 50, 300, 200, 150, 1000, 160, 1010, 48, 199, 14, 1, false, 14, 1, 148, 249, 1.0},
    {"window partly off-screen", -50, -20, 300, 200, -100, -100, 20, 20, 0, 0, 94, 64, false, 94, 64, -50, -20,
     1.0},
    {"one NaN corner yields to the other", 100, 50, 300, 200, nan, 60, 160, 110, 60, 0, 1, 70, false, 1, 70, 160,
     50, 1.0},
    {"both x corners NaN: last column", 100, 50, 300, 200, nan, 60, nan, 110, 299, 0, 1, 70, false, 1, 70, 399, 50,
     1.0},
    {"infinite corners", 100, 50, 300, 200, -inf, inf, inf, inf, 0, 199, 300, 1, false, 300, 1, 100, 249, 1.0},
    // Window coordinates beyond 32767 saturate in the request; the display
    // origin keeps the exact value.
    {"request coordinates saturate", 0, 0, 65535, 10, 60000, 0, 60000, 10, 32767, 0, 1, 10, false, 1, 10, 60000, 0,
     1.0},
    {"display origin saturates", 1e12, -1e12, 300, 200, 0, 0, 0, 0, 0, 199, 1, 1, false, 1, 1,
     std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 1.0},
};

TEST(PlanZoom, Table) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ZoomPlan p = plan_zoom(c.ox, c.oy, c.W, c.H, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        EXPECT_EQ(p.resample, c.resample);
        EXPECT_EQ(p.out_width, c.out_w);
        if (c.resample) {
            EXPECT_EQ(p.out_height, c.out_h);
        }
        EXPECT_EQ(p.origin_x, c.origin_x);
        EXPECT_EQ(p.origin_y, c.origin_y);
        EXPECT_DOUBLE_EQ(p.scale, c.scale);
    }
}

TEST(PlanZoom, ZoomImageNeverExceedsTheLimit) {
    // Regions of a wide window padded to more than 500 pixels: the output is
    // 500 wide, and the scale maps the captured width onto it.
    for (double padded : {501.0, 640.0, 999.0, 4000.0, 40000.0}) {
        SCOPED_TRACE(padded);
        const ZoomPlan p = plan_zoom(0, 0, 65535, 100, 10000, 0, 10000 + padded / 1.4, 50);
        EXPECT_TRUE(p.resample);
        EXPECT_EQ(p.out_width, 500u);
        EXPECT_NEAR(p.scale * p.width, 500.0, 500.0 / p.width + 1e-9);
    }
}

}  // namespace
