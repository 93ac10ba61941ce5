#include "driver/src/default_driver.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "action/src/xtest_input.hpp"
#include "state/src/capture.hpp"
#include "state/tests/x_test_windows.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_core::MouseButton;
using vesk_core::VeskError;
using vesk_driver::DefaultDriver;
using vesk_state_testing::TestWindows;

class DefaultDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = vesk_testing::XServer::start();
        windows_ = std::make_unique<TestWindows>(server_->display());
        auto driver = DefaultDriver::create(server_->display());
        ASSERT_TRUE(driver.ok()) << driver.error().text();
        driver_ = *driver;
    }
    void TearDown() override {
        driver_.reset();
        windows_.reset();
        server_.reset();
    }
    std::unique_ptr<vesk_testing::XServer> server_;
    std::unique_ptr<TestWindows> windows_;
    std::shared_ptr<DefaultDriver> driver_;
};

TEST(DefaultDriverCreate, UnreachableDisplayGivesTheInputPartsError) {
    // No X server of the tests or of a daemon takes a number above 65500.
    auto driver = DefaultDriver::create(":65533");
    ASSERT_FALSE(driver.ok());
    auto input = vesk_action::XtestInput::create(":65533");
    ASSERT_FALSE(input.ok());
    EXPECT_EQ(driver.error(), input.error());
    EXPECT_EQ(driver.error().text().rfind("display unavailable: cannot open display: ", 0), 0u);
}

TEST_F(DefaultDriverTest, ForwardsArgumentsResultsAndErrorsUnchanged) {
    EXPECT_EQ(driver_->display(), server_->display());

    // An input error comes back with the same kind and text.
    auto input = vesk_action::XtestInput::create(server_->display());
    ASSERT_TRUE(input.ok());
    const std::vector<std::string> modifiers = {"ctrl"};
    auto direct = input->key("NoSuchKeyName", modifiers);
    auto forwarded = driver_->key("NoSuchKeyName", modifiers);
    ASSERT_FALSE(direct.ok());
    ASSERT_FALSE(forwarded.ok());
    EXPECT_EQ(forwarded.error(), direct.error());

    // Pointer moves and reads.
    ASSERT_TRUE(driver_->move_mouse(123, 456).ok());
    auto position = driver_->get_cursor_position();
    ASSERT_TRUE(position.ok());
    EXPECT_EQ(*position, (std::pair<std::int32_t, std::int32_t>{123, 456}));

    // A negative frame reaches the window as given.
    const xcb_window_t w = windows_->create_mapped({.x = 10, .y = 10, .width = 30, .height = 30});
    ASSERT_TRUE(driver_->set_window_frame(w, -20, -30, 50, 40).ok());
    windows_->settle();
    const auto rect = windows_->root_rect(w);
    EXPECT_EQ(rect.x, -20);
    EXPECT_EQ(rect.y, -30);
    EXPECT_EQ(rect.width, 50u);
    EXPECT_EQ(rect.height, 40u);

    // Captures are the capture part's, byte for byte.
    ASSERT_TRUE(driver_->set_window_frame(w, 200, 100, 64, 32).ok());
    windows_->settle();
    auto capture = vesk_state::X11Capture::create(server_->display());
    ASSERT_TRUE(capture.ok());
    auto mine = driver_->screenshot_window(w);
    auto theirs = capture->screenshot_window(w);
    ASSERT_TRUE(mine.ok() && theirs.ok());
    EXPECT_EQ(mine->png, theirs->png);
    auto region = driver_->capture_region(w, 210, 110, 220, 120);
    ASSERT_TRUE(region.ok()) << region.error().text();
    EXPECT_EQ(region->origin_x, 208);
    EXPECT_EQ(region->origin_y, 108);
    ASSERT_TRUE(driver_->move_mouse(1000, 700).ok());
    auto at_cursor = driver_->capture_at_cursor();
    ASSERT_TRUE(at_cursor.ok()) << at_cursor.error().text();
    EXPECT_EQ(at_cursor->first, 0u);
    auto bogus = driver_->screenshot_window(0x3ffff01);
    ASSERT_FALSE(bogus.ok());
    EXPECT_EQ(bogus.error().kind(), VeskError::Kind::DisplayUnavailable);
}

TEST_F(DefaultDriverTest, AccessibilityOperationsReachTheEngine) {
    // A pid above any the kernel hands out: every operation that needs the
    // application stops at the engine's liveness check, before any bus
    // traffic.
    constexpr std::uint32_t gone = 0x7ffffff0;
    const auto not_running =
        VeskError::invalid_argument("pid 2147483632 is not running (the application may have exited)");
    const xcb_window_t w = windows_->create_mapped({.x = 50, .y = 60, .width = 120, .height = 80});
    EXPECT_EQ(driver_->get_window_state(gone, w, true, true).error(), not_running);
    EXPECT_EQ(driver_->set_value(gone, 0, "v").error(), not_running);
    EXPECT_EQ(driver_->element_frame(gone, 0).error(), not_running);
    EXPECT_EQ(driver_->invoke_menu(gone, {"File"}).error(), not_running);
    EXPECT_EQ(driver_->invoke_menu(gone, {}).error(), VeskError::invalid_argument("menu path must not be empty"));
    for (auto button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle})
        EXPECT_EQ(driver_->click_element(gone, 0, button).error(), not_running);

    // Operations that need no application answer from the display.
    auto overview = driver_->get_desktop_overview();
    ASSERT_TRUE(overview.ok()) << overview.error().text();
    EXPECT_FALSE(overview->processes.empty());
    EXPECT_TRUE(overview->windows.empty());  // no window manager, no managed windows
    auto verified = driver_->verify_state(gone, {});
    ASSERT_TRUE(verified.ok()) << verified.error().text();
    EXPECT_EQ(verified->status, "satisfied");

    // Typing for a process that is gone still works by key events; the
    // failed focus check is not an error.
    EXPECT_TRUE(driver_->type_text(gone, "ab").ok());
    EXPECT_TRUE(driver_->type_text(std::nullopt, "ab").ok());
}

TEST_F(DefaultDriverTest, ConcurrentOperationsOnOneDriver) {
    const xcb_window_t w = windows_->create_mapped({.x = 50, .y = 60, .width = 120, .height = 80});
    std::vector<std::thread> threads;
    std::vector<int> ok(6, 0);
    for (std::size_t i = 0; i < ok.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                bool done = (i % 2 == 0) ? driver_->screenshot().ok()
                                         : driver_->capture_region(w, 60, 70, 90, 100).ok() &&
                                               driver_->move_mouse(static_cast<std::int32_t>(i), round).ok();
                ok[i] += done ? 1 : 0;
            }
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_EQ(ok[i], 5) << "thread " << i;
}

}  // namespace
