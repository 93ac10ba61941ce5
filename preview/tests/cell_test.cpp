// A preview cell on a private desktop X server follows changes of an
// otherwise idle target screen.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "preview/src/panel.hpp"
#include "preview/tests/desktop.hpp"
#include "testing/x_server.hpp"

namespace vesk_preview {
namespace {

using namespace std::chrono_literals;
using namespace vesk_preview::testing;
using vesk_testing::XServer;

vesk_testing::XServerOptions screen(int width, int height) {
    vesk_testing::XServerOptions options;
    options.width = width;
    options.height = height;
    return options;
}

TEST(PreviewCell, ShowsEachChangeOfAnIdleScreen) {
    auto desk = XServer::start(screen(1920, 1080));
    auto target = XServer::start(screen(1280, 800));
    Quadrants quadrants(target->display());
    Connection desk_conn = connect(desk->display());
    Connection target_conn = connect(target->display());

    auto panel = PreviewPanel::create({.user_display = desk->display()});
    ASSERT_TRUE(panel->open("d-0123456789", target->display(), "Idle").ok());
    // The one cell's picture starts at (1664, 64) on the desktop; its top
    // left quadrant is around (1664 + 54, 64 + 34).
    const int x = 1664 + 54, y = 64 + 34;
    ASSERT_TRUE(wait_until([&] { return pixel(desk_conn, x, y) == top_left; }));

    // Nothing changes for a while; then a window covers the top left
    // quadrant, and later goes away again. Each change reaches the cell.
    std::this_thread::sleep_for(400ms);
    xcb_window_t cover = xcb_generate_id(target_conn.get());
    const std::uint32_t values[] = {0x8040C0, 1};
    xcb_create_window(target_conn.get(), XCB_COPY_FROM_PARENT, cover, target_conn.root(), 0, 0, 640, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, target_conn.screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(target_conn.get(), cover);
    ASSERT_TRUE(target_conn.sync().ok());
    EXPECT_TRUE(wait_until([&] { return pixel(desk_conn, x, y) == 0x8040C0; }, 2s));

    std::this_thread::sleep_for(400ms);
    xcb_unmap_window(target_conn.get(), cover);
    ASSERT_TRUE(target_conn.sync().ok());
    EXPECT_TRUE(wait_until([&] { return pixel(desk_conn, x, y) == top_left; }, 2s));
    EXPECT_EQ(pixel(desk_conn, 1664 + 162, 64 + 101), bottom_right);

    panel->close("d-0123456789");
}

}  // namespace
}  // namespace vesk_preview
