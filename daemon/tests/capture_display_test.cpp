// The capture, zoom and hover tools on a real display, in process and over
// the daemon's socket, with a probe window of the test's own: image sizes,
// saved files, and the round trip from a zoom image back to a click.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/tests/pointer_displays.hpp"
#include "daemon/tests/pointer_probe.hpp"
#include "state/src/png.hpp"

namespace vesk_daemon_test {
namespace {

using nlohmann::json;
using vesk_state::RgbImage;

// Standard Base64 with padding; anything else fails the test.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    EXPECT_EQ(text.size() % 4, 0u);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            EXPECT_GE(i + 2, text.size()) << "padding inside the text";
            break;
        }
        const auto v = alphabet.find(text[i]);
        if (v == std::string::npos) {
            ADD_FAILURE() << "not Base64: " << int(text[i]) << " at " << i;
            return {};
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    } else if (count == 2) {
        out.push_back(static_cast<std::uint8_t>(bits >> 4));
    }
    return out;
}

RgbImage decode(const std::vector<std::uint8_t>& png) {
    auto image = vesk_state::decode_png_rgb(png);
    EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error().text());
    return image.ok() ? *image : RgbImage{};
}

// The PNG of an image result object, checking its form.
RgbImage image_of(const json& result) {
    EXPECT_EQ(result.value("mimeType", ""), "image/png") << result.dump().substr(0, 200);
    if (!result.contains("data")) return {};
    return decode(base64_decode(result["data"]));
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    const std::string text = vesk_testing::read_file(path);
    return {text.begin(), text.end()};
}

bool reddish(const RgbImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
    return p[0] > 160 && p[1] < 100 && p[2] < 100;
}

struct Box {
    std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    bool empty() const { return x0 > x1; }
};

Box red_box(const RgbImage& image) {
    Box box;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            if (reddish(image, x, y)) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
    return box;
}

using CaptureTools = OnDisplay;

TEST_P(CaptureTools, WindowCaptureHasTheWindowsSize) {
    ProbeWindow probe(display_->x_display(), dir_.file("probe.log"), {});
    const Rect r = probe.rect();
    // Only the low 32 bits of the id count.
    const json args = {{"window_id", (std::uint64_t{1} << 32) + probe.id()}};
    const json inline_result = display_->on_display("vesk_capture_window", args);
    EXPECT_EQ(inline_result.size(), 2u) << inline_result.dump().substr(0, 200);
    const RgbImage image = image_of(inline_result);
    EXPECT_EQ(image.width, static_cast<std::uint32_t>(r.width));
    EXPECT_EQ(image.height, static_cast<std::uint32_t>(r.height));
    if (image.width == static_cast<std::uint32_t>(r.width) && image.height == static_cast<std::uint32_t>(r.height)) {
        EXPECT_TRUE(reddish(image, 120, 100));  // inside the block
        EXPECT_FALSE(reddish(image, 10, 10));
    }

    json saved_args = args;
    const std::string path = dir_.file("window.png");
    saved_args["save_to"] = path;
    const json saved = display_->on_display("vesk_capture_window", saved_args);
    const auto bytes = file_bytes(path);
    EXPECT_EQ(saved, (json{{"bytes", bytes.size()}, {"saved_to", path}}));
    const RgbImage from_file = decode(bytes);
    EXPECT_EQ(from_file.width, image.width);
    EXPECT_EQ(from_file.height, image.height);
    EXPECT_EQ(from_file.pixels, image.pixels);

    // A file in a missing directory: the system's error text, nothing made.
    const std::string missing = dir_.file("missing/window.png");
    saved_args["save_to"] = missing;
    EXPECT_EQ(display_->on_display("vesk_capture_window", saved_args),
              (json{{"error", "invalid argument: cannot write " + missing + ": No such file or directory (os error 2)"}}));
    struct stat st;
    EXPECT_NE(stat(dir_.file("missing").c_str(), &st), 0);

    // A NUL byte would cut the path short: refused, nothing written there.
    saved_args["save_to"] = dir_.file("cut") + std::string("\0.png", 5);
    const json refused = display_->on_display("vesk_capture_window", saved_args);
    ASSERT_TRUE(refused.contains("error")) << refused.dump().substr(0, 200);
    EXPECT_EQ(refused["error"].get<std::string>().rfind("invalid argument: cannot write ", 0), 0u);
    EXPECT_NE(stat(dir_.file("cut").c_str(), &st), 0);
}

TEST_P(CaptureTools, HoverCapturesTheWindowUnderThePointerOrTheScreen) {
    ProbeWindow probe(display_->x_display(), dir_.file("probe.log"), {});
    const Rect r = probe.rect();
    const Rect frame = probe.frame().second;

    const json over_probe = display_->on_display("vesk_hover", {{"x", r.x + 20}, {"y", r.y + 30}, {"duration_ms", 0}});
    EXPECT_EQ(over_probe.value("capture", ""), "window");
    EXPECT_EQ(over_probe["cursor"], (json{{"x", r.x + 20.0}, {"y", r.y + 30.0}}));
    EXPECT_TRUE(over_probe["cursor"]["x"].is_number_float());
    const RgbImage window = image_of(over_probe);
    EXPECT_EQ(window.width, static_cast<std::uint32_t>(frame.width));
    EXPECT_EQ(window.height, static_cast<std::uint32_t>(frame.height));
    EXPECT_EQ(display_->on_display("vesk_input_get_cursor_position"), (json{{"x", r.x + 20}, {"y", r.y + 30}}));

    // Over the bare background, with the default wait: the whole screen.
    const json over_background = display_->on_display("vesk_hover", {{"x", 1270.6}, {"y", 790}});
    EXPECT_EQ(over_background.value("capture", ""), "full");
    EXPECT_EQ(over_background["cursor"], (json{{"x", 1270.6}, {"y", 790.0}}));
    const RgbImage screen = image_of(over_background);
    EXPECT_EQ(screen.width, 1280u);
    EXPECT_EQ(screen.height, 800u);
    EXPECT_EQ(display_->on_display("vesk_input_get_cursor_position"), (json{{"x", 1270}, {"y", 790}}));
}

TEST_P(CaptureTools, ClickFromTheZoomImageLandsOnTheBlock) {
    ProbeWindow probe(display_->x_display(), dir_.file("probe.log"),
                      {.window = {40, 40, 1000, 600}, .block = {500, 300, 40, 40}, .name = "zoom probe"});
    const Rect r = probe.rect();
    const Rect block = probe.block();

    // Most of the window: wider than a zoom image may be, so it is scaled.
    const std::string path = dir_.file("zoom.png");
    const json zoomed = display_->on_display("vesk_zoom", {{"window_id", probe.id()},
                                                           {"x1", r.x + 900},
                                                           {"y1", r.y + 500},
                                                           {"x2", r.x + 100},
                                                           {"y2", r.y + 100},
                                                           {"save_to", path}});
    const auto bytes = file_bytes(path);
    ASSERT_TRUE(zoomed.contains("zoom")) << zoomed.dump();
    EXPECT_EQ(zoomed["bytes"], bytes.size());
    EXPECT_EQ(zoomed["saved_to"], path);
    EXPECT_EQ(zoomed.size(), 3u);
    EXPECT_TRUE(zoomed["zoom"]["display_origin"]["x"].is_number_integer());
    EXPECT_TRUE(zoomed["zoom"]["scale"].is_number_float());
    const RgbImage image = decode(bytes);
    EXPECT_LE(image.width, 500u);
    EXPECT_LT(zoomed["zoom"]["scale"].get<double>(), 1.0);

    // Find the block in the image and click its centre in image pixels.
    const Box box = red_box(image);
    ASSERT_FALSE(box.empty()) << "no red block in the zoom image";
    const double cx = (box.x0 + box.x1 + 1) / 2.0, cy = (box.y0 + box.y1 + 1) / 2.0;
    auto from = probe.mark();
    EXPECT_EQ(display_->on_display("vesk_input_click", {{"x", cx}, {"y", cy}, {"from_zoom", true}}),
              (json{{"success", true}}));
    auto presses = probe.wait_lines(from, {"press"}, 1);
    ASSERT_EQ(presses.size(), 1u);
    const auto w = words(presses[0]);
    const double block_cx = block.x + block.width / 2.0, block_cy = block.y + block.height / 2.0;
    EXPECT_LE(std::abs(std::stoi(w[2]) - block_cx), 1.0) << presses[0] << " vs " << block_cx << "," << block_cy;
    EXPECT_LE(std::abs(std::stoi(w[3]) - block_cy), 1.0) << presses[0] << " vs " << block_cx << "," << block_cy;

    // A zoom whose image cannot be saved still replaces the context: a small
    // region round the block, unscaled, whose centre is the block's.
    const std::string missing = dir_.file("missing/zoom.png");
    const json failed = display_->on_display("vesk_zoom", {{"window_id", probe.id()},
                                                           {"x1", block.x - 10},
                                                           {"y1", block.y - 10},
                                                           {"x2", block.x + block.width + 10},
                                                           {"y2", block.y + block.height + 10},
                                                           {"save_to", missing}});
    EXPECT_EQ(failed,
              (json{{"error", "invalid argument: cannot write " + missing + ": No such file or directory (os error 2)"}}));
    from = probe.mark();
    // The image is 84 pixels square with the block in its middle; the first
    // zoom would have put this point far from the block.
    EXPECT_EQ(display_->on_display("vesk_input_click", {{"x", 42}, {"y", 42}, {"from_zoom", true}}),
              (json{{"success", true}}));
    presses = probe.wait_lines(from, {"press"}, 1);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].substr(0, presses[0].rfind(' ')),
              "press 1 " + std::to_string(block.x + 20) + " " + std::to_string(block.y + 20));

    // The same small zoom without a file: its image and zoom object inline.
    const json inline_zoom = display_->on_display("vesk_zoom", {{"window_id", probe.id()},
                                                                {"x1", block.x - 10},
                                                                {"y1", block.y - 10},
                                                                {"x2", block.x + block.width + 10},
                                                                {"y2", block.y + block.height + 10}});
    EXPECT_EQ(inline_zoom["zoom"], (json{{"display_origin", {{"x", block.x - 22}, {"y", block.y - 22}}},
                                         {"scale", 1.0}}));
    const RgbImage small = image_of(inline_zoom);
    EXPECT_EQ(small.width, 84u);
    EXPECT_EQ(small.height, 84u);
    const Box small_box = red_box(small);
    EXPECT_EQ(small_box.x0, 22u);
    EXPECT_EQ(small_box.x1, 61u);
}

INSTANTIATE_TEST_SUITE_P(Roads, CaptureTools, testing::Values(Road::InProcess, Road::Socket), road_name);

}  // namespace
}  // namespace vesk_daemon_test
