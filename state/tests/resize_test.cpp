#include "state/src/resize.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vesk_state::resize_rgb_triangle;

// A single-row grey image (r = g = b) from grey levels.
std::vector<std::uint8_t> grey_row(const std::vector<std::uint8_t>& levels) {
    std::vector<std::uint8_t> rgb;
    for (auto v : levels) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

std::vector<std::uint8_t> levels_of(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < rgb.size(); i += 3) out.push_back(rgb[i]);
    return out;
}

TEST(ResizeTriangle, WeightsFollowTheTriangleFilter) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> in;
        std::uint32_t out_w;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        // Halving: the filter reaches two source pixels on each side, so
        // (0*.75 + 0*.75 + 255*.25) / 1.75 = 36.4 and its mirror 218.6.
        {"halving", {0, 0, 255, 255}, 2, {36, 219}},
        // Doubling: plain linear interpolation between pixel centres,
        // edges held.
        {"doubling", {0, 255}, 4, {0, 64, 191, 255}},
        {"same size", {9, 80, 200}, 3, {9, 80, 200}},
        {"to one pixel", {10, 20, 30}, 1, {20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = resize_rgb_triangle(grey_row(c.in), static_cast<std::uint32_t>(c.in.size()), 1, c.out_w, 1);
        EXPECT_EQ(levels_of(out), c.expected);
    }
}

TEST(ResizeTriangle, ChannelsAndAxesAreIndependent) {
    // 4x2 image: top row red, bottom row blue; resized to 2x1 every pixel is
    // the even mix of the two rows, and a uniform channel stays exact.
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 4; ++i) rgb.insert(rgb.end(), {200, 50, 0});
    for (int i = 0; i < 4; ++i) rgb.insert(rgb.end(), {0, 50, 100});
    auto out = resize_rgb_triangle(rgb, 4, 2, 2, 1);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{100, 50, 50, 100, 50, 50}));
}

TEST(ResizeTriangle, UniformImageStaysUniformAtLargeReduction) {
    const std::uint32_t w = 1280, h = 800;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 12;
        rgb[i + 1] = 130;
        rgb[i + 2] = 250;
    }
    auto out = resize_rgb_triangle(rgb, w, h, 500, 313);
    ASSERT_EQ(out.size(), 500u * 313u * 3u);
    for (std::size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i], 12) << i;
        ASSERT_EQ(out[i + 1], 130) << i;
        ASSERT_EQ(out[i + 2], 250) << i;
    }
}

TEST(ResizeTriangle, BadInputGivesEmptyOutput) {
    std::vector<std::uint8_t> rgb(2 * 2 * 3);
    EXPECT_TRUE(resize_rgb_triangle(rgb, 2, 2, 0, 1).empty());
    EXPECT_TRUE(resize_rgb_triangle(rgb, 0, 2, 1, 1).empty());
    EXPECT_TRUE(resize_rgb_triangle(rgb, 3, 2, 1, 1).empty());  // buffer too short
}

}  // namespace
