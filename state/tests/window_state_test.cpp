#include "state/src/window_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>


#include "state/tests/fake_atspi.hpp"
#include "state/tests/fake_proc.hpp"
#include "state/tests/x_test_windows.hpp"

namespace {

using namespace fake_atspi;
using namespace vesk_state::atspi;
using vesk_core::Bounds;
using vesk_core::WindowEntry;
using vesk_state::ManagedWindow;
using vesk_state_testing::FakeProc;
using vesk_state_testing::TestWindows;

constexpr std::uint32_t other_pid = 777;
constexpr std::uint32_t exited_pid = 31337;

class WindowsUnderOpenbox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = vesk_state_testing::start_with_window_manager().release();
        windows_ = new TestWindows(server_->display());
        auto& w = *windows_;
        // Bottom to top: the application's window, a window of an exited
        // process, one without a pid, one with an empty title.
        app_ = w.create_mapped({.x = 100, .y = 120, .width = 200, .height = 100, .pid = app_pid,
                                .net_name = "Notes"}, true);
        stale_ = w.create_mapped({.x = 400, .y = 40, .width = 80, .height = 60, .pid = exited_pid,
                                  .net_name = "Stale"}, true);
        orphan_ = w.create_mapped({.x = 600, .y = 40, .width = 80, .height = 60, .net_name = "Orphan"}, true);
        untitled_ = w.create_mapped({.x = 800, .y = 40, .width = 80, .height = 60, .pid = other_pid}, true);
        hidden_ = w.create({.x = 10, .y = 10, .width = 30, .height = 20});
        proc_ = new FakeProc();
        proc_->add(app_pid, "notes");
        proc_->add(other_pid, "editor");
    }
    static void TearDownTestSuite() {
        delete proc_;
        delete windows_;
        delete server_;
    }
    static inline vesk_testing::XServer* server_ = nullptr;
    static inline TestWindows* windows_ = nullptr;
    static inline FakeProc* proc_ = nullptr;
    static inline xcb_window_t app_, stale_, orphan_, untitled_, hidden_;
};

TEST_F(WindowsUnderOpenbox, OverviewListsLiveWindowsWithTheirStackingPositions) {
    auto overview = get_desktop_overview(server_->display(), proc_->root());
    ASSERT_TRUE(overview.ok()) << overview.error().text();
    EXPECT_EQ(overview->processes,
              (std::vector<vesk_core::ProcessEntry>{{other_pid, "editor"}, {app_pid, "notes"}}));

    const auto stacking = windows_->client_list();
    ASSERT_EQ(stacking.size(), 4u);
    ASSERT_EQ(stacking[1], stale_);
    std::vector<std::uint32_t> ids;
    std::vector<std::uint64_t> z;
    for (const auto& e : overview->windows) {
        ids.push_back(e.window_id);
        z.push_back(e.z_index);
        EXPECT_TRUE(e.on_screen) << e.window_id;
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{app_, orphan_, untitled_}));
    EXPECT_EQ(z, (std::vector<std::uint64_t>{0, 2, 3}));  // the stale window keeps its position
    const WindowEntry& app = overview->windows[0];
    EXPECT_EQ(app.pid, app_pid);
    EXPECT_EQ(app.title, "Notes");
    const auto inside = windows_->root_rect(app_);
    EXPECT_EQ(app.bounds, (Bounds{inside.x, inside.y, inside.width, inside.height}));
    EXPECT_EQ(overview->windows[1].pid, std::nullopt);
    EXPECT_EQ(overview->windows[2].title, std::nullopt);
}

TEST_F(WindowsUnderOpenbox, OverviewEntriesOfUnmappedAndVanishedWindows) {
    auto conn = vesk_core::x11::open_connection(server_->display());
    ASSERT_TRUE(conn.ok());
    const std::uint32_t vanished = 0x3ffffff;
    const std::vector<ManagedWindow> managed = {{hidden_, std::nullopt, "Hidden"}, {vanished, app_pid, ""}};
    const auto entries = overview_windows(*conn, managed, {{app_pid, "notes"}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].on_screen);
    EXPECT_EQ(entries[0].bounds, (Bounds{10, 10, 30, 20}));
    EXPECT_EQ(entries[1], (WindowEntry{vanished, app_pid, std::nullopt, 1, false, std::nullopt}));
}

TEST_F(WindowsUnderOpenbox, WindowStateWithAndWithoutTreeAndImage) {
    FakeServices s;
    Element root = element(0, "application", {}, false);
    root.name = "notes";
    s.walk = std::vector<Element>{root, element(1, "push button", {"press"})};

    auto plain = get_window_state(s, server_->display(), app_pid, app_, false, false, proc_->root());
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_EQ(plain->window_id, app_);
    EXPECT_EQ(plain->title, "Notes");
    EXPECT_EQ(plain->app_name, "notes");
    EXPECT_EQ(plain->bounds.w, 200u);
    EXPECT_EQ(plain->bounds.h, 100u);
    EXPECT_FALSE(plain->tree.has_value());
    EXPECT_FALSE(plain->screenshot.has_value());
    EXPECT_EQ(s.calls, 0);  // no bus traffic without the tree

    auto full = get_window_state(s, server_->display(), app_pid, app_, true, true, proc_->root());
    ASSERT_TRUE(full.ok()) << full.error().text();
    ASSERT_TRUE(full->tree.has_value());
    ASSERT_EQ(full->tree->elements.size(), 2u);
    EXPECT_EQ(full->tree->elements[0], to_a11y_element(root));
    ASSERT_TRUE(full->screenshot.has_value());
    ASSERT_GE(full->screenshot->png.size(), 8u);
    EXPECT_EQ(full->screenshot->png[1], 'P');
}

TEST_F(WindowsUnderOpenbox, WindowStateFailures) {
    struct Case {
        const char* what;
        std::uint32_t pid;
        std::uint32_t window;
        bool walk_fails;
        std::optional<VeskError::Kind> kind;
        int walks;
    };
    const Case cases[] = {
        {"exited process: nothing else is done", exited_pid, app_, false, VeskError::Kind::InvalidArgument, 0},
        {"the X error wins over the walk's", app_pid, 0x3ffffff, true, std::nullopt, 1},
        {"the walk's error when X succeeds", app_pid, app_, true, VeskError::Kind::DisplayNotFound, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServices s;
        if (c.walk_fails) s.walk = VeskError::display_not_found("pid 4242");
        auto state = get_window_state(s, server_->display(), c.pid, c.window, true, false, proc_->root());
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(s.calls, c.walks);
        if (c.kind) {
            EXPECT_EQ(state.error().kind(), *c.kind);
        } else {
            EXPECT_NE(state.error().kind(), VeskError::Kind::DisplayNotFound) << state.error().text();
        }
    }
    auto exited = get_window_state(FakeServices{}, server_->display(), exited_pid, app_, false, false, proc_->root());
    EXPECT_EQ(exited.error(),
              VeskError::invalid_argument("pid 31337 is not running (the application may have exited)"));
}

TEST(DesktopOverview, DisplayThatCannotBeOpened) {
    auto overview = get_desktop_overview(":65534");
    ASSERT_FALSE(overview.ok());
    EXPECT_EQ(overview.error().kind(), VeskError::Kind::DisplayUnavailable);
}

}  // namespace
