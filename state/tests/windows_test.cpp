#include "state/src/windows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/src/x11.hpp"
#include "state/src/png.hpp"
#include "state/tests/fake_proc.hpp"
#include "state/tests/x_test_windows.hpp"
#include "testing/x_server.hpp"

namespace vesk_core {
void PrintTo(const UserWindow& w, std::ostream* os) {
    *os << "{pid " << w.pid << ", " << w.process << ", title " << (w.title ? "\"" + *w.title + "\"" : "-")
        << ", bounds ";
    if (w.bounds) *os << w.bounds->x << "," << w.bounds->y << " " << w.bounds->w << "x" << w.bounds->h;
    else *os << "-";
    *os << "}";
}
}  // namespace vesk_core

namespace {

using vesk_core::Bounds;
using vesk_core::UserWindow;
using vesk_state::ManagedWindow;
using vesk_state_testing::FakeProc;
using vesk_state_testing::green;
using vesk_state_testing::TestWindows;
using vesk_state_testing::WindowSpec;

vesk_core::x11::Connection connect(const std::string& display) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) throw std::runtime_error(conn.error().text());
    return std::move(*conn);
}

const ManagedWindow* find(const std::vector<ManagedWindow>& list, std::uint32_t window) {
    for (const auto& w : list)
        if (w.window == window) return &w;
    return nullptr;
}

class ListingsUnderOpenbox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = vesk_state_testing::start_with_window_manager().release();
        windows_ = new TestWindows(server_->display());
        auto& w = *windows_;
        shell_ = w.create_mapped({.x = 300, .y = 220, .width = 200, .height = 120, .colour = green, .pid = 4242,
                                  .net_name = "Shell"}, true);
        notes_ = w.create_mapped({.x = 40, .y = 40, .width = 150, .height = 90, .pid = 777,
                                  .net_name = "Terminal notes \xc3\xbc" "n\xc3\xaf" "code"}, true);
        legacy_ = w.create_mapped({.x = 60, .y = 500, .width = 80, .height = 60, .pid = 777, .wm_name = "Legacy"},
                                  true);
        no_pid_ = w.create_mapped({.x = 600, .y = 40, .width = 80, .height = 60, .net_name = "Orphan"}, true);
        // _NET_WM_PID of format 16 does not count.
        short_pid_ = w.create({.x = 700, .y = 40, .width = 80, .height = 60, .net_name = "Short pid"});
        const std::uint16_t pid16[2] = {4242, 0};
        xcb_change_property(w.get(), XCB_PROP_MODE_REPLACE, short_pid_, w.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            16, 2, pid16);
        w.map(short_pid_, true);
        unknown_ = w.create_mapped({.x = 800, .y = 40, .width = 80, .height = 60, .pid = 9999,
                                    .net_name = "Unknown process"}, true);
        // 4095 bytes of 'a' and a euro sign: the 4096-byte read cuts the
        // euro sign after its first byte.
        long_title_ = std::string(4095, 'a') + "\xe2\x82\xac";
        long_ = w.create_mapped({.x = 900, .y = 40, .width = 80, .height = 60, .pid = 4242,
                                 .net_name = long_title_}, true);
        bad_utf8_ = w.create_mapped({.x = 900, .y = 300, .width = 80, .height = 60, .pid = 4242,
                                     .net_name = "bad \xff title"}, true);
        proc_ = new FakeProc();
        proc_->add(4242, "xterm");
        proc_->add(777, "editor");
    }
    static void TearDownTestSuite() {
        delete proc_;
        delete windows_;
        delete server_;
    }

    static inline vesk_testing::XServer* server_ = nullptr;
    static inline TestWindows* windows_ = nullptr;
    static inline FakeProc* proc_ = nullptr;
    static inline xcb_window_t shell_, notes_, legacy_, no_pid_, short_pid_, unknown_, long_, bad_utf8_;
    static inline std::string long_title_;
};

TEST_F(ListingsUnderOpenbox, ManagedWindowsInStackingOrderWithPidsAndTitles) {
    auto conn = connect(server_->display());
    auto list = vesk_state::managed_windows(conn, conn.root());
    ASSERT_TRUE(list.ok()) << list.error().text();

    std::vector<std::uint32_t> ids;
    for (const auto& w : *list) ids.push_back(w.window);
    EXPECT_EQ(ids, windows_->client_list());

    struct Expect {
        xcb_window_t window;
        std::optional<std::uint32_t> pid;
        std::string title;
    };
    const Expect expected[] = {
        {shell_, 4242, "Shell"},
        {notes_, 777, "Terminal notes \xc3\xbc" "n\xc3\xaf" "code"},
        {legacy_, 777, ""},                          // WM_NAME only
        {no_pid_, std::nullopt, "Orphan"},
        {short_pid_, std::nullopt, "Short pid"},      // format 16
        {long_, 4242, std::string(4095, 'a')},       // whole characters kept
        {bad_utf8_, 4242, ""},
    };
    for (const auto& e : expected) {
        const ManagedWindow* w = find(*list, e.window);
        ASSERT_NE(w, nullptr) << e.title;
        EXPECT_EQ(w->pid, e.pid) << e.title;
        EXPECT_EQ(w->title, e.title) << e.window;
    }
}

TEST_F(ListingsUnderOpenbox, BoundsOnTheRootAndInsideTheFrame) {
    auto conn = connect(server_->display());
    auto on_root = vesk_state::window_bounds(conn, conn.root(), shell_);
    ASSERT_TRUE(on_root.has_value());
    const auto rect = windows_->root_rect(shell_);
    EXPECT_EQ(*on_root, (Bounds{rect.x, rect.y, 200, 120}));
    EXPECT_EQ(vesk_state::window_bounds(conn, conn.root(), 0x3ffff01), std::nullopt);

    auto state = vesk_state::get_window_state_sync(server_->display(), shell_, 4242, true, proc_->root());
    ASSERT_TRUE(state.ok()) << state.error().text();
    EXPECT_EQ(state->title, "Shell");
    EXPECT_EQ(state->process_name, "xterm");
    // Relative to the frame: not the root position, the same size.
    const auto frame = windows_->root_rect(windows_->top_level(shell_));
    EXPECT_EQ(state->bounds, (Bounds{rect.x - frame.x, rect.y - frame.y, 200, 120}));
    EXPECT_NE(state->bounds.x, on_root->x);
    ASSERT_TRUE(state->screenshot.has_value());
    auto image = vesk_state::decode_png_rgb(state->screenshot->png);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->width, 200u);
    EXPECT_EQ(image->height, 120u);
    EXPECT_EQ(image->pixels[0], green.r);
    EXPECT_EQ(image->pixels[1], green.g);
}

TEST_F(ListingsUnderOpenbox, WindowStateTitlesAndFailures) {
    struct Case {
        xcb_window_t window;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {legacy_, std::nullopt},
        {bad_utf8_, std::nullopt},
        {long_, std::string(4095, 'a')},
        {notes_, "Terminal notes \xc3\xbc" "n\xc3\xaf" "code"},
    };
    for (const auto& c : cases) {
        auto state = vesk_state::get_window_state_sync(server_->display(), c.window, 31337, false, proc_->root());
        ASSERT_TRUE(state.ok()) << state.error().text();
        EXPECT_EQ(state->title, c.title) << c.window;
        EXPECT_EQ(state->process_name, std::nullopt);  // no such process
        EXPECT_FALSE(state->screenshot.has_value());
    }
    auto missing = vesk_state::get_window_state_sync(server_->display(), 0x3ffff01, 1, false, proc_->root());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), vesk_core::VeskError::Kind::DisplayUnavailable);
    // No X server of the tests or of a daemon takes a number above 65500.
    auto no_display = vesk_state::get_window_state_sync(":65533", shell_, 1, false, proc_->root());
    ASSERT_FALSE(no_display.ok());
    EXPECT_EQ(no_display.error().text().rfind("display unavailable: cannot open display: ", 0), 0u);
}

TEST_F(ListingsUnderOpenbox, UserWindowsWithFilters) {
    auto conn = connect(server_->display());
    const auto shell_bounds = vesk_state::window_bounds(conn, conn.root(), shell_);
    const auto notes_bounds = vesk_state::window_bounds(conn, conn.root(), notes_);
    const auto legacy_bounds = vesk_state::window_bounds(conn, conn.root(), legacy_);
    const auto long_bounds = vesk_state::window_bounds(conn, conn.root(), long_);
    const auto bad_bounds = vesk_state::window_bounds(conn, conn.root(), bad_utf8_);
    const UserWindow shell{4242, "xterm", "Shell", shell_bounds};
    const UserWindow notes{777, "editor", "Terminal notes \xc3\xbc" "n\xc3\xaf" "code", notes_bounds};
    const UserWindow legacy{777, "editor", std::nullopt, legacy_bounds};
    const UserWindow long_one{4242, "xterm", std::string(4095, 'a'), long_bounds};
    const UserWindow bad{4242, "xterm", std::nullopt, bad_bounds};

    struct Case {
        std::optional<std::string> filter;
        std::vector<UserWindow> expected;
    };
    const Case cases[] = {
        {std::nullopt, {shell, notes, legacy, long_one, bad}},
        {"", {shell, notes, legacy, long_one, bad}},
        {"Term", {shell, notes, long_one, bad}},        // xterm by process, notes by title
        {"\xc3\x9cN\xc3\x8f", {notes}},                  // "ÜNÏ": Unicode lower case
        {"EDITOR", {notes, legacy}},
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.value_or("(none)"));
        auto list = vesk_state::list_user_windows_on(server_->display(), c.filter, proc_->root());
        ASSERT_TRUE(list.ok()) << list.error().text();
        EXPECT_EQ(*list, c.expected);
    }
}

TEST_F(ListingsUnderOpenbox, UserWindowsOfTheDisplayNamedByDisplay) {
    // A window of this very process, found through the real /proc.
    auto& w = *windows_;
    const auto own = static_cast<std::uint32_t>(getpid());
    const xcb_window_t mine = w.create_mapped({.x = 500, .y = 600, .width = 50, .height = 50, .pid = own,
                                               .net_name = "own window"}, true);
    const char* saved = std::getenv("DISPLAY");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DISPLAY", server_->display().c_str(), 1);
    auto list = vesk_state::list_user_windows("own WINDOW");
    if (previous) setenv("DISPLAY", previous->c_str(), 1); else unsetenv("DISPLAY");
    xcb_destroy_window(w.get(), mine);
    w.settle();
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].pid, own);
    EXPECT_EQ((*list)[0].process, vesk_state::read_process_name(own).value_or("?"));
    EXPECT_EQ((*list)[0].title, "own window");
}

TEST(UserDisplayName, DefaultsToTheFirstDisplay) {
    EXPECT_EQ(vesk_state::user_display_name(nullptr), ":0");
    EXPECT_EQ(vesk_state::user_display_name("\xff:1"), ":0");
    EXPECT_EQ(vesk_state::user_display_name(":7"), ":7");
}

TEST(ListingsWithoutWindowManager, NoStackingListMeansNoWindows) {
    auto server = vesk_testing::XServer::start();
    TestWindows windows(server->display());
    windows.create_mapped({.x = 10, .y = 10, .width = 40, .height = 40, .pid = static_cast<std::uint32_t>(getpid()),
                           .net_name = "unmanaged"});
    auto conn = connect(server->display());
    auto list = vesk_state::managed_windows(conn, conn.root());
    ASSERT_TRUE(list.ok()) << list.error().text();
    EXPECT_TRUE(list->empty());
    auto users = vesk_state::list_user_windows_on(server->display(), std::nullopt);
    ASSERT_TRUE(users.ok()) << users.error().text();
    EXPECT_TRUE(users->empty());
}

TEST(ListingsWithoutWindowManager, StackingListIsCutAfter4096Ids) {
    auto server = vesk_testing::XServer::start();
    TestWindows windows(server->display());
    std::vector<std::uint32_t> ids(5000);
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = 0x100000 + i;  // ids of no window
    xcb_change_property(windows.get(), XCB_PROP_MODE_REPLACE, windows.root(),
                        windows.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(ids.size()), ids.data());
    windows.settle();
    auto conn = connect(server->display());
    auto list = vesk_state::managed_windows(conn, conn.root());
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_EQ(list->size(), 4096u);
    for (std::size_t i = 0; i < list->size(); ++i) {
        ASSERT_EQ((*list)[i].window, ids[i]);
        ASSERT_EQ((*list)[i].pid, std::nullopt);
        ASSERT_EQ((*list)[i].title, "");
    }
}

}  // namespace
