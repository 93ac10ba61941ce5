#include "state/src/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "state/src/png.hpp"
#include "state/src/resize.hpp"
#include "state/src/zoom.hpp"
#include "state/tests/x_test_windows.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_core::VeskError;
using vesk_state::X11Capture;
using vesk_state_testing::blue;
using vesk_state_testing::Colour;
using vesk_state_testing::green;
using vesk_state_testing::red;
using vesk_state_testing::TestWindows;
using vesk_state_testing::WindowSpec;
using vesk_state_testing::yellow;

vesk_state::RgbImage decode(const std::vector<std::uint8_t>& png) {
    auto image = vesk_state::decode_png_rgb(png);
    EXPECT_TRUE(image.ok()) << image.error().text();
    return image.ok() ? std::move(*image) : vesk_state::RgbImage{};
}

Colour pixel(const vesk_state::RgbImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 3;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// Compares every pixel with the expected colour at that position; reports
// the first mismatch.
void expect_pixels(const vesk_state::RgbImage& image, std::uint32_t width, std::uint32_t height,
                   const std::function<Colour(std::uint32_t, std::uint32_t)>& expected) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const Colour want = expected(x, y), got = pixel(image, x, y);
            ASSERT_TRUE(got == want) << "pixel (" << x << ", " << y << ") is " << int(got.r) << "," << int(got.g)
                                     << "," << int(got.b) << ", expected " << int(want.r) << "," << int(want.g)
                                     << "," << int(want.b);
        }
}

TEST(ZpixmapToRgb, ConvertsBlueGreenRedPaddingWithTheReplyStride) {
    // 2x2 pixels; each row is padded by 4 bytes, so the stride is 12.
    const std::vector<std::uint8_t> data = {
        1, 2, 3, 0xff, 4, 5, 6, 0xff, 0xee, 0xee, 0xee, 0xee,  //
        7, 8, 9, 0xff, 10, 11, 12, 0xff, 0xee, 0xee, 0xee, 0xee,
    };
    auto rgb = vesk_state::zpixmap_to_rgb(data, 2, 2);
    ASSERT_TRUE(rgb.ok()) << rgb.error().text();
    EXPECT_EQ(*rgb, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

TEST(ZpixmapToRgb, DataTooShortForThirtyTwoBitPixelsIsAnErrorNotAnOverread) {
    struct Case {
        const char* what;
        std::size_t bytes;
        std::uint16_t width, height;
    };
    const Case cases[] = {
        {"16-bit pixels", 4 * 3 * 2, 4, 3},
        {"24-bit pixels", 4 * 3 * 3, 4, 3},
        {"last row one byte short", 4 * 3 * 4 - 1, 4, 3},
        {"rows of 32-bit pixels minus one byte", 4 * (4 * 4 - 1), 4, 4},
        {"no data", 0, 1, 1},
        {"zero height", 16, 4, 0},
        {"zero width", 16, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size heap buffer, so a read past it is caught by the
        // sanitizer build.
        std::vector<std::uint8_t> data(c.bytes, 0x55);
        auto rgb = vesk_state::zpixmap_to_rgb(data, c.width, c.height);
        ASSERT_FALSE(rgb.ok());
        EXPECT_EQ(rgb.error().kind(), VeskError::Kind::InvalidArgument);
    }
}

TEST(RectContains, EdgesAndSumsBeyondThirtyTwoBits) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::int32_t x, y;
        std::uint32_t w, h;
        std::int32_t px, py;
        bool inside;
    };
    const Case cases[] = {
        {10, 20, 5, 5, 10, 20, true},   {10, 20, 5, 5, 14, 24, true},     {10, 20, 5, 5, 15, 20, false},
        {10, 20, 5, 5, 10, 25, false},  {10, 20, 5, 5, 9, 20, false},     {10, 20, 0, 0, 10, 20, false},
        {max - 2, 0, 10, 10, max, 5, true},  // x + w passes the 32-bit limit
        {-5, -5, 65535, 65535, 1000, 1000, true},
        {0, 0, 0xffffffffu, 1, max, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vesk_state::rect_contains(c.x, c.y, c.w, c.h, c.px, c.py), c.inside)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " at " << c.px << "," << c.py;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = vesk_testing::XServer::start();
        windows_ = std::make_unique<TestWindows>(server_->display());
        auto capture = X11Capture::create(server_->display());
        ASSERT_TRUE(capture.ok()) << capture.error().text();
        capture_.emplace(std::move(*capture));
    }
    void TearDown() override {
        windows_.reset();
        server_.reset();
    }
    std::unique_ptr<vesk_testing::XServer> server_;
    std::unique_ptr<TestWindows> windows_;
    std::optional<X11Capture> capture_;
};

TEST(X11CaptureCreate, UnreachableDisplayIsUnavailable) {
    // No X server of the tests or of a daemon takes a number above 65500.
    auto capture = X11Capture::create(":65533.7");
    ASSERT_FALSE(capture.ok());
    EXPECT_EQ(capture.error().kind(), VeskError::Kind::DisplayUnavailable);
    EXPECT_EQ(capture.error().text().rfind("display unavailable: cannot open display: ", 0), 0u)
        << capture.error().text();
}

// A 64x48 red window at (30, 40) with a blue 16x16 child at (8, 8) and a
// yellow pixel in its last corner.
struct PaintedWindow {
    xcb_window_t id;
    static Colour colour_at(std::uint32_t x, std::uint32_t y) {
        if (x == 63 && y == 47) return yellow;
        if (x >= 8 && x < 24 && y >= 8 && y < 24) return blue;
        return red;
    }
};

PaintedWindow paint(TestWindows& w) {
    xcb_window_t parent = w.create({.x = 30, .y = 40, .width = 64, .height = 48, .colour = red});
    w.map(w.create({.x = 8, .y = 8, .width = 16, .height = 16, .colour = blue}, parent));
    w.map(w.create({.x = 63, .y = 47, .width = 1, .height = 1, .colour = yellow}, parent));
    w.map(parent);
    return {parent};
}

TEST_F(CaptureTest, WindowCaptureIsPixelExact) {
    const PaintedWindow painted = paint(*windows_);
    auto shot = capture_->screenshot_window(painted.id);
    ASSERT_TRUE(shot.ok()) << shot.error().text();
    expect_pixels(decode(shot->png), 64, 48, PaintedWindow::colour_at);
}

TEST_F(CaptureTest, ScreenshotCoversTheWholeScreen) {
    paint(*windows_);
    auto shot = capture_->screenshot();
    ASSERT_TRUE(shot.ok()) << shot.error().text();
    auto image = decode(shot->png);
    ASSERT_EQ(image.width, 1280u);
    ASSERT_EQ(image.height, 800u);
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            ASSERT_TRUE(pixel(image, 30 + x, 40 + y) == PaintedWindow::colour_at(x, y)) << x << "," << y;
}

TEST_F(CaptureTest, RegionPaddedAroundTheCornersInDisplayCoordinates) {
    // 300x200 red window at (100, 50) with a blue square from (10, 10) to
    // (60, 60) inside it.
    xcb_window_t w = windows_->create({.x = 100, .y = 50, .width = 300, .height = 200, .colour = red});
    windows_->map(windows_->create({.x = 10, .y = 10, .width = 50, .height = 50, .colour = blue}, w));
    windows_->map(w);
    // The square's corners on the display, padded by 10 on each side: the
    // window-relative square from (0, 0) to (70, 70).
    for (auto corners : {std::array<double, 4>{110, 60, 160, 110}, std::array<double, 4>{160, 110, 110, 60}}) {
        auto region = capture_->capture_region(w, corners[0], corners[1], corners[2], corners[3]);
        ASSERT_TRUE(region.ok()) << region.error().text();
        EXPECT_EQ(region->origin_x, 100);
        EXPECT_EQ(region->origin_y, 50);
        EXPECT_EQ(region->scale, 1.0);
        expect_pixels(decode(region->png), 70, 70, [](std::uint32_t x, std::uint32_t y) {
            return x >= 10 && x < 60 && y >= 10 && y < 60 ? blue : red;
        });
    }
}

TEST_F(CaptureTest, WideRegionIsDownscaledToTheZoomLimit) {
    // 1000x400 window at (0, 0): red left half, green right half.
    xcb_window_t w = windows_->create({.x = 0, .y = 0, .width = 1000, .height = 400, .colour = red});
    windows_->map(windows_->create({.x = 500, .y = 0, .width = 500, .height = 400, .colour = green}, w));
    windows_->map(w);
    // Padded to 1000 x 120 display pixels.
    auto region = capture_->capture_region(w, 0, 0, 1000, 100);
    ASSERT_TRUE(region.ok()) << region.error().text();
    EXPECT_EQ(region->scale, 0.5);
    EXPECT_EQ(region->origin_x, 0);
    EXPECT_EQ(region->origin_y, 0);
    auto image = decode(region->png);
    ASSERT_EQ(image.width, 500u);
    ASSERT_EQ(image.height, 60u);
    for (std::uint32_t y = 0; y < 60; ++y) {
        ASSERT_TRUE(pixel(image, 0, y) == red);
        ASSERT_TRUE(pixel(image, 248, y) == red);
        ASSERT_TRUE(pixel(image, 251, y) == green);
        ASSERT_TRUE(pixel(image, 499, y) == green);
    }
}

TEST_F(CaptureTest, RegionBeyondTheWindowKeepsItsEdgeColumn) {
    xcb_window_t w = windows_->create({.x = 100, .y = 50, .width = 300, .height = 200, .colour = red});
    windows_->map(windows_->create({.x = 299, .y = 0, .width = 1, .height = 200, .colour = green}, w));
    windows_->map(w);
    auto right = capture_->capture_region(w, 1000, 60, 1010, 70);
    ASSERT_TRUE(right.ok()) << right.error().text();
    EXPECT_EQ(right->origin_x, 399);
    EXPECT_EQ(right->origin_y, 58);
    expect_pixels(decode(right->png), 1, 14, [](auto, auto) { return green; });

    auto left = capture_->capture_region(w, 0, 60, 10, 70);
    ASSERT_TRUE(left.ok()) << left.error().text();
    EXPECT_EQ(left->origin_x, 100);
    expect_pixels(decode(left->png), 1, 14, [](auto, auto) { return red; });
}

TEST_F(CaptureTest, UnknownWindowIsAnXError) {
    const std::uint32_t bogus = 0x3fffff1;
    std::vector<std::function<vesk_core::Status()>> calls = {
        [&] { auto r = capture_->screenshot_window(bogus); return r.ok() ? vesk_core::ok() : r.take_error(); },
        [&] { auto r = capture_->capture_region(bogus, 0, 0, 5, 5); return r.ok() ? vesk_core::ok() : r.take_error(); },
    };
    for (auto& call : calls) {
        auto status = call();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().kind(), VeskError::Kind::DisplayUnavailable);
        EXPECT_EQ(status.error().detail().rfind("X error Bad", 0), 0u) << status.error().text();
    }
}

TEST(CaptureAtCursor, TopMostWindowUnderThePointerOrTheBareDesktop) {
    auto server = vesk_state_testing::start_with_window_manager();
    TestWindows windows(server->display());
    auto capture = X11Capture::create(server->display());
    ASSERT_TRUE(capture.ok()) << capture.error().text();

    const xcb_window_t lower = windows.create_mapped({.x = 100, .y = 100, .width = 300, .height = 200, .colour = red},
                                                     true);
    const xcb_window_t upper = windows.create_mapped(
        {.x = 200, .y = 150, .width = 300, .height = 200, .colour = green}, true);
    const auto a = windows.root_rect(lower), b = windows.root_rect(upper);
    // A point inside both clients.
    const std::int32_t px = std::max(a.x, b.x) + 5, py = std::max(a.y, b.y) + 5;
    ASSERT_LT(px, std::min<std::int64_t>(a.x + a.width, b.x + b.width));
    ASSERT_LT(py, std::min<std::int64_t>(a.y + a.height, b.y + b.height));
    // On top of both: an InputOnly window and an unmapped window, which the
    // scan passes over.
    windows.create_input_only(static_cast<std::int16_t>(px - 20), static_cast<std::int16_t>(py - 20), 40, 40);
    const xcb_window_t hidden = windows.create({.x = static_cast<std::int16_t>(px - 20),
                                                .y = static_cast<std::int16_t>(py - 20), .width = 40, .height = 40,
                                                .colour = blue, .override_redirect = true});
    windows.map(hidden);
    xcb_unmap_window(windows.get(), hidden);
    windows.settle();
    windows.warp_pointer(static_cast<std::int16_t>(px), static_cast<std::int16_t>(py));

    auto hit = capture->capture_at_cursor();
    ASSERT_TRUE(hit.ok()) << hit.error().text();
    const xcb_window_t frame = windows.top_level(upper);
    EXPECT_EQ(hit->first, frame);
    const auto frame_rect = windows.root_rect(frame);
    auto image = decode(hit->second.png);
    ASSERT_EQ(image.width, frame_rect.width);
    ASSERT_EQ(image.height, frame_rect.height);
    EXPECT_TRUE(pixel(image, static_cast<std::uint32_t>(px - frame_rect.x),
                      static_cast<std::uint32_t>(py - frame_rect.y)) == green);

    // Over the bare desktop: id 0 and the whole screen.
    windows.warp_pointer(1270, 790);
    auto bare = capture->capture_at_cursor();
    ASSERT_TRUE(bare.ok()) << bare.error().text();
    EXPECT_EQ(bare->first, 0u);
    auto screen = decode(bare->second.png);
    EXPECT_EQ(screen.width, 1280u);
    EXPECT_EQ(screen.height, 800u);
}

// Paints the root with a picture that makes the encoder use every row
// filter: noise, gradients, runs of equal rows, fine patterns.
void paint_root_picture(TestWindows& w) {
    const std::uint16_t width = 1280, height = 800, strip = 50;
    xcb_connection_t* c = w.get();
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w.root(), 0, nullptr);
    std::mt19937 gen(20);
    std::vector<std::uint8_t> pixels(std::size_t{width} * strip * 4);
    for (std::uint16_t top = 0; top < height; top += strip) {
        for (std::uint16_t r = 0; r < strip; ++r)
            for (std::uint16_t x = 0; x < width; ++x) {
                const unsigned y = top + r;
                std::uint8_t* p = pixels.data() + (std::size_t{r} * width + x) * 4;
                std::uint8_t b, g, red;
                switch ((y / 40 + x / 320) % 5) {
                    case 0: b = static_cast<std::uint8_t>(gen()); g = static_cast<std::uint8_t>(gen());
                            red = static_cast<std::uint8_t>(gen()); break;
                    case 1: b = static_cast<std::uint8_t>(x); g = static_cast<std::uint8_t>(y * 3);
                            red = static_cast<std::uint8_t>(x + y); break;
                    case 2: b = g = red = 0xf0; break;
                    case 3: b = static_cast<std::uint8_t>(((x / 3) ^ (y / 2)) * 29); g = 0x40;
                            red = static_cast<std::uint8_t>(y & 8 ? 0 : 255); break;
                    default: b = static_cast<std::uint8_t>(y * 5); g = static_cast<std::uint8_t>((x * y) >> 4);
                             red = static_cast<std::uint8_t>(gen() & 3); break;
                }
                p[0] = b, p[1] = g, p[2] = red, p[3] = 0;
            }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w.root(), gc, width, strip, 0, static_cast<std::int16_t>(top), 0,
                      24, static_cast<std::uint32_t>(pixels.size()), pixels.data());
    }
    w.settle();
}

// The server's own pixels of the screen as RGB8.
std::vector<std::uint8_t> server_pixels(const std::string& display) {
    auto conn = vesk_core::x11::open_connection(display);
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return {};
    const auto* screen = conn->screen();
    auto image = conn->reply(xcb_get_image_reply,
                             xcb_get_image(conn->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), 0, 0,
                                           screen->width_in_pixels, screen->height_in_pixels, 0xFFFFFFFFu));
    EXPECT_TRUE(image.ok());
    if (!image.ok()) return {};
    const std::uint8_t* data = xcb_get_image_data(image->get());
    const std::size_t n = std::size_t{screen->width_in_pixels} * screen->height_in_pixels;
    EXPECT_EQ(static_cast<std::size_t>(xcb_get_image_data_length(image->get())), n * 4);
    std::vector<std::uint8_t> rgb(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        rgb[i * 3] = data[i * 4 + 2];
        rgb[i * 3 + 1] = data[i * 4 + 1];
        rgb[i * 3 + 2] = data[i * 4];
    }
    return rgb;
}

std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& rgb, std::uint32_t stride_pixels, std::uint32_t x,
                               std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t r = 0; r < h; ++r) {
        auto from = rgb.begin() + static_cast<long>((std::size_t{y + r} * stride_pixels + x) * 3);
        out.insert(out.end(), from, from + static_cast<long>(w) * 3);
    }
    return out;
}

TEST_F(CaptureTest, ImagesAreTheServersPixels) {
    paint_root_picture(*windows_);
    const std::vector<std::uint8_t> screen = server_pixels(server_->display());
    ASSERT_EQ(screen.size(), 1280u * 800u * 3u);

    auto shot = capture_->screenshot();
    ASSERT_TRUE(shot.ok()) << shot.error().text();
    auto whole = decode(shot->png);
    ASSERT_EQ(whole.width, 1280u);
    ASSERT_EQ(whole.height, 800u);
    ASSERT_TRUE(whole.pixels == screen) << "the decoded screenshot differs from the server's pixels";

    // Zooms of the root: a small region is the server's pixels unchanged; a
    // wide one is those pixels resampled, exactly as decoding a lossless
    // capture and resampling it gives.
    const std::array<double, 4> regions[] = {{200, 100, 420, 260}, {10, 30, 1100, 700}, {700, 5, 1279, 799}};
    for (const auto& r : regions) {
        SCOPED_TRACE(std::to_string(r[0]) + "," + std::to_string(r[1]) + " " + std::to_string(r[2]) + "," +
                     std::to_string(r[3]));
        const vesk_state::ZoomPlan plan = vesk_state::plan_zoom(0, 0, 1280, 800, r[0], r[1], r[2], r[3]);
        auto region = capture_->capture_region(windows_->root(), r[0], r[1], r[2], r[3]);
        ASSERT_TRUE(region.ok()) << region.error().text();
        auto image = decode(region->png);
        const auto cut = crop(screen, 1280, static_cast<std::uint32_t>(plan.x), static_cast<std::uint32_t>(plan.y),
                              plan.width, plan.height);
        if (plan.resample) {
            ASSERT_EQ(image.width, plan.out_width);
            ASSERT_EQ(image.height, plan.out_height);
            EXPECT_TRUE(image.pixels == vesk_state::resize_rgb_triangle(cut, plan.width, plan.height,
                                                                        plan.out_width, plan.out_height));
        } else {
            ASSERT_EQ(image.width, plan.width);
            ASSERT_EQ(image.height, plan.height);
            EXPECT_TRUE(image.pixels == cut);
        }
    }
}

TEST_F(CaptureTest, ConcurrentCapturesOnOneObject) {
    const PaintedWindow painted = paint(*windows_);
    std::vector<std::thread> threads;
    // One whole element per thread (a vector<bool> would share bytes among
    // threads): what went wrong, empty for an exact capture.
    std::vector<std::string> wrong(8, "not run");
    for (std::size_t i = 0; i < wrong.size(); ++i)
        threads.emplace_back([&, i] {
            auto shot = capture_->screenshot_window(painted.id);
            if (!shot.ok()) {
                wrong[i] = shot.error().text();
                return;
            }
            auto image = vesk_state::decode_png_rgb(shot->png);
            const bool exact = image.ok() && image->width == 64 && pixel(*image, 10, 10) == blue &&
                               pixel(*image, 63, 47) == yellow;
            wrong[i] = exact ? "" : "inexact picture";
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < wrong.size(); ++i) EXPECT_EQ(wrong[i], "") << "capture " << i;
}

}  // namespace
