// Click interpretation, title text, frame scaling and the choice of the
// user's display.
#include "preview/src/gestures.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "preview/src/thumbnail.hpp"
#include "preview/src/x11.hpp"

namespace vesk_preview {
namespace {

using namespace std::chrono_literals;

TEST(DoubleClick, TimeAndDistanceDecide) {
    struct Case {
        const char* what;
        std::chrono::milliseconds gap;
        int dx, dy;
        bool activated;
    };
    const Case cases[] = {
        {"300 ms, 3 px", 300ms, 3, 3, true},
        {"exactly 400 ms", 400ms, 0, 0, true},
        {"401 ms", 401ms, 0, 0, false},
        {"500 ms", 500ms, 0, 0, false},
        {"5 px left", 100ms, -5, 0, true},
        {"6 px right", 100ms, 6, 0, false},
        {"6 px up", 100ms, 0, -6, false},
    };
    for (const auto& c : cases) {
        DoubleClickDetector d;
        const Clock::time_point t0{};
        EXPECT_FALSE(d.press(t0, 50, 50)) << c.what;
        EXPECT_EQ(d.press(t0 + c.gap, 50 + c.dx, 50 + c.dy), c.activated) << c.what;
    }
}

TEST(DoubleClick, APairIsForgottenOnceComplete) {
    DoubleClickDetector d;
    const Clock::time_point t0{};
    EXPECT_FALSE(d.press(t0, 10, 10));
    EXPECT_TRUE(d.press(t0 + 300ms, 13, 10));
    EXPECT_FALSE(d.press(t0 + 350ms, 13, 10));  // a third click starts a new pair
    EXPECT_TRUE(d.press(t0 + 400ms, 13, 10));
    // A slow second click becomes the first of the next pair.
    EXPECT_FALSE(d.press(t0 + 2000ms, 13, 10));
    EXPECT_TRUE(d.press(t0 + 2100ms, 14, 11));
}

TEST(CloseBox, TopRightCornerWhileHovered) {
    struct Case {
        bool hovered;
        int x, y;
        bool hit;
    };
    // A 216-pixel-wide cell with a 28-pixel title bar and close box.
    const Case cases[] = {
        {true, 188, 0, true},   {true, 215, 27, true}, {true, 187, 10, false},
        {true, 200, 28, false}, {false, 200, 10, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hits_close_box(c.hovered, c.x, c.y, 216, 28, 28), c.hit) << c.x << "," << c.y << " " << c.hovered;
    // A cell narrower than its close box is all close box along the top.
    EXPECT_TRUE(hits_close_box(true, 0, 0, 10, 28, 28));
}

TEST(Pager, HalvesOfTheBottomBar) {
    using container::ContainerEvent;
    container::ContainerState paged{2, 2, 1656, 56, 256, 179, 28, true};
    container::ContainerState unpaged = paged;
    unpaged.paged = false;
    struct Case {
        const container::ContainerState* state;
        std::uint8_t button;
        int x, y;
        std::optional<ContainerEvent> event;
    };
    const Case cases[] = {
        {&paged, 1, 0, 151, ContainerEvent::PrevPage},   {&paged, 1, 127, 178, ContainerEvent::PrevPage},
        {&paged, 1, 128, 151, ContainerEvent::NextPage}, {&paged, 1, 255, 165, ContainerEvent::NextPage},
        {&paged, 1, 200, 150, std::nullopt},              {&paged, 3, 200, 165, std::nullopt},
        {&unpaged, 1, 200, 165, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pager_click(*c.state, c.button, c.x, c.y), c.event) << c.x << "," << c.y << " b" << int(c.button);
}

TEST(TitleText, AsciiOnlyAndOneRequestLong) {
    EXPECT_EQ(drawable_label("Büro (3f9a1c)"), "Bro (3f9a1c)");
    EXPECT_EQ(drawable_label("日本 x"), " x");
    EXPECT_EQ(drawable_label(std::string(300, 'a')), std::string(255, 'a'));
}

// A 40x20 frame in blue, green, red, padding order with rows padded to
// 164 bytes: left half red, right half blue, scaled to 4x2.
TEST(Thumbnail, ScalesWithoutSwappingChannels) {
    constexpr std::size_t stride = 164;
    std::vector<std::uint8_t> frame(20 * stride, 0xAA);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            std::uint8_t* p = frame.data() + y * stride + x * 4;
            p[0] = x < 20 ? 0x00 : 0xFF;
            p[1] = 0x40;
            p[2] = x < 20 ? 0xFF : 0x00;
        }
    }
    std::vector<std::uint8_t> out = scale_bgrx(frame.data(), frame.size(), stride, 40, 20, 4, 2);
    ASSERT_EQ(out.size(), 4u * 2 * 4);
    for (int y = 0; y < 2; ++y) {
        const std::uint8_t* row = out.data() + y * 16;
        // The outer pixels lie wholly in one half; the padding byte is 0.
        EXPECT_EQ(std::vector<std::uint8_t>(row, row + 4), (std::vector<std::uint8_t>{0x00, 0x40, 0xFF, 0x00}));
        EXPECT_EQ(std::vector<std::uint8_t>(row + 12, row + 16), (std::vector<std::uint8_t>{0xFF, 0x40, 0x00, 0x00}));
    }
    // A frame shorter than its size says gives nothing rather than reading past
    // it; the padding after the last row is not needed.
    EXPECT_FALSE(scale_bgrx(frame.data(), stride * 19 + 160, stride, 40, 20, 4, 2).empty());
    EXPECT_TRUE(scale_bgrx(frame.data(), stride * 19 + 159, stride, 40, 20, 4, 2).empty());
    EXPECT_TRUE(scale_bgrx(frame.data(), frame.size(), stride, 40, 20, 0, 2).empty());
}

TEST(UserDisplay, ConfiguredThenEnvironmentThenDefault) {
    const char* saved = std::getenv("DISPLAY");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;

    setenv("DISPLAY", ":42", 1);
    EXPECT_EQ(x11::user_display_name(std::string(":7")), ":7");
    EXPECT_EQ(x11::user_display_name(std::nullopt), ":42");
    setenv("DISPLAY", "\xff:1", 1);
    EXPECT_EQ(x11::user_display_name(std::nullopt), ":0");
    unsetenv("DISPLAY");
    EXPECT_EQ(x11::user_display_name(std::nullopt), ":0");

    if (restore) setenv("DISPLAY", restore->c_str(), 1);
}

}  // namespace
}  // namespace vesk_preview
