#include "action/src/window_manager.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "action/tests/x_client.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_action::X11WindowManager;
using vesk_action_test::event_type;
using vesk_action_test::XClient;
using vesk_core::VeskError;
using vesk_core::x11::Ptr;

// A window id that no client has created.
constexpr xcb_window_t kNoWindow = 0x7ffff0;

X11WindowManager manager_for(const vesk_testing::XServer& server) {
    auto wm = X11WindowManager::create(server.display());
    if (!wm.ok()) throw std::runtime_error(wm.error().text());
    return *wm;
}

bool is_client_message(const xcb_generic_event_t& e) { return event_type(e) == XCB_CLIENT_MESSAGE; }

const xcb_client_message_event_t& as_client_message(const Ptr<xcb_generic_event_t>& e) {
    return *reinterpret_cast<const xcb_client_message_event_t*>(e.get());
}

std::array<std::uint32_t, 5> data_of(const xcb_client_message_event_t& m) {
    return {m.data.data32[0], m.data.data32[1], m.data.data32[2], m.data.data32[3], m.data.data32[4]};
}

// Windows on a server without a window manager.
class BareServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = vesk_testing::XServer::start(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override { client_ = std::make_unique<XClient>(server_->display()); }

    xcb_window_t window(xcb_window_t parent, bool with_pid) {
        const xcb_window_t w = client_->create_window(parent, 10, 10, 50, 40, true);
        if (with_pid) client_->set_pid(w, 4242);
        return w;
    }

    static std::unique_ptr<vesk_testing::XServer> server_;
    std::unique_ptr<XClient> client_;
};

std::unique_ptr<vesk_testing::XServer> BareServerTest::server_;

TEST_F(BareServerTest, ClientWindowIsTheWindowOrItsFirstDirectChildWithAPid) {
    const xcb_window_t root = client_->root();
    const xcb_window_t own = window(root, true);

    const xcb_window_t frame = window(root, false);
    window(frame, false);
    const xcb_window_t first = window(frame, true);  // bottom-most of the two with a pid
    window(frame, true);

    const xcb_window_t deep = window(root, false);
    window(window(deep, false), true);  // a grandchild is not examined

    const xcb_window_t odd = window(root, false);
    const std::uint32_t pid = 4242;
    const std::uint16_t halves[] = {4242, 0};
    const xcb_window_t wrong_type = window(odd, false);
    client_->set_property(wrong_type, "_NET_WM_PID", XCB_ATOM_INTEGER, 32, &pid, 1);
    const xcb_window_t wrong_format = window(odd, false);
    client_->set_property(wrong_format, "_NET_WM_PID", XCB_ATOM_CARDINAL, 16, halves, 2);
    const xcb_window_t empty = window(odd, false);
    client_->set_property(empty, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 0);

    const auto& conn = client_->connection();
    struct Case {
        const char* name;
        xcb_window_t window;
        bool has_pid;
        xcb_window_t client;
    };
    const std::vector<Case> cases = {
        {"own pid", own, true, own},
        {"frame", frame, false, first},
        {"two levels down", deep, false, deep},
        {"pid of another type, format or length", odd, false, odd},
        {"wrong type", wrong_type, false, wrong_type},
        {"wrong format", wrong_format, false, wrong_format},
        {"empty", empty, false, empty},
        {"no such window", kNoWindow, false, kNoWindow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vesk_action::has_net_wm_pid(conn, c.window), c.has_pid) << c.name;
        EXPECT_EQ(vesk_action::client_window(conn, c.window), c.client) << c.name;
    }
}

TEST_F(BareServerTest, CloseSendsDeleteWindowToTheClientWindowItself) {
    const xcb_window_t frame = window(client_->root(), false);
    const xcb_window_t child = window(frame, true);  // announces no WM_PROTOCOLS
    // Another client listening on the child must not see the event.
    XClient other(server_->display());
    other.select_input(child, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    other.sync();
    client_->drain();

    auto s = manager_for(*server_).close_window(frame);
    ASSERT_TRUE(s.ok()) << s.error().text();
    auto e = client_->wait_for(is_client_message);
    ASSERT_TRUE(e);
    const auto& m = as_client_message(e);
    EXPECT_TRUE(e->response_type & 0x80) << "sent with SendEvent";
    EXPECT_EQ(m.window, child);
    EXPECT_EQ(m.type, client_->atom("WM_PROTOCOLS"));
    EXPECT_EQ(m.format, 32);
    EXPECT_EQ(data_of(m), (std::array<std::uint32_t, 5>{client_->atom("WM_DELETE_WINDOW"), 0, 0, 0, 0}));
    for (auto& ev : other.drain()) EXPECT_NE(event_type(*ev), XCB_CLIENT_MESSAGE);
}

TEST_F(BareServerTest, FocusAsksWhoeverRedirectsTheRootWindow) {
    const xcb_window_t frame = window(client_->root(), false);
    const xcb_window_t child = window(frame, true);
    // The test plays the window manager; a client that only watches the
    // root's substructure must not get the request.
    client_->select_input(client_->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    XClient watcher(server_->display());
    watcher.select_input(watcher.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    watcher.sync();
    client_->drain();

    const auto wm = manager_for(*server_);
    for (auto [target, expected] : {std::pair{frame, child}, {kNoWindow, kNoWindow}}) {
        auto s = wm.focus_window(target);
        ASSERT_TRUE(s.ok()) << s.error().text();
        auto e = client_->wait_for(is_client_message);
        ASSERT_TRUE(e);
        const auto& m = as_client_message(e);
        EXPECT_EQ(m.window, expected);
        EXPECT_EQ(m.type, client_->atom("_NET_ACTIVE_WINDOW"));
        EXPECT_EQ(m.format, 32);
        EXPECT_EQ(data_of(m), (std::array<std::uint32_t, 5>{2, 0, 0, 0, 0}));
    }
    for (auto& ev : watcher.drain()) EXPECT_NE(event_type(*ev), XCB_CLIENT_MESSAGE);
    client_->select_input(client_->root(), 0);
}

TEST_F(BareServerTest, SetWindowFrameConfiguresTheGivenWindow) {
    const xcb_window_t frame = window(client_->root(), false);
    const xcb_window_t child = window(frame, true);
    const auto wm = manager_for(*server_);
    struct Case {
        std::int32_t x, y;
        std::uint32_t w, h;
        std::int16_t gx, gy;
        std::uint16_t gw, gh;
    };
    const std::vector<Case> cases = {
        {120, 80, 300, 200, 120, 80, 300, 200},
        {-20, -30, 1, 1, -20, -30, 1, 1},
        // Beyond 16 bits: saturated; wrapped, these would be 4464, -4464
        // and a width of 4464.
        {70000, -70000, 70000, 10, 32767, -32768, 65535, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto s = wm.set_window_frame(frame, c.x, c.y, c.w, c.h);
        ASSERT_TRUE(s.ok()) << s.error().text();
        auto g = client_->geometry(frame);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->x, c.gx);
        EXPECT_EQ(g->y, c.gy);
        EXPECT_EQ(g->width, c.gw);
        EXPECT_EQ(g->height, c.gh);
        // The client window inside is left alone.
        auto inner = client_->geometry(child);
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->x, 10);
        EXPECT_EQ(inner->y, 10);
        EXPECT_EQ(inner->width, 50);
        EXPECT_EQ(inner->height, 40);
    }
}

TEST_F(BareServerTest, ServerErrorsAreDisplayUnavailable) {
    const auto wm = manager_for(*server_);
    const xcb_window_t w = window(client_->root(), true);
    const std::vector<std::pair<const char*, vesk_core::Status>> results = {
        {"close missing window", wm.close_window(kNoWindow)},
        {"frame of missing window", wm.set_window_frame(kNoWindow, 0, 0, 10, 10)},
        {"zero width", wm.set_window_frame(w, 0, 0, 0, 10)},
        {"zero height", wm.set_window_frame(w, 0, 0, 10, 0)},
    };
    for (const auto& [name, status] : results) {
        ASSERT_FALSE(status.ok()) << name;
        EXPECT_EQ(status.error().kind(), VeskError::Kind::DisplayUnavailable) << name;
    }
    EXPECT_NE(results[0].second.error().text().find("BadWindow"), std::string::npos);
    EXPECT_NE(results[2].second.error().text().find("BadValue"), std::string::npos);
    auto missing = X11WindowManager::create(":59997");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text().rfind("display unavailable: cannot open display: ", 0), 0u);
}

// Windows managed by a real openbox.
class OpenboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        vesk_testing::XServerOptions options;
        options.window_manager = true;
        server_ = vesk_testing::XServer::start(options);
        client_ = std::make_unique<XClient>(server_->display());
    }

    // A normal top-level window with a pid, mapped and framed by openbox.
    xcb_window_t managed_window(std::uint32_t event_mask = 0) {
        const xcb_window_t w = client_->create_window(client_->root(), 10, 10, 200, 150, false, event_mask);
        client_->set_pid(w, static_cast<std::uint32_t>(getpid()));
        const std::uint32_t delete_window = client_->atom("WM_DELETE_WINDOW");
        client_->set_property(w, "WM_PROTOCOLS", XCB_ATOM_ATOM, 32, &delete_window, 1);
        client_->map(w);
        EXPECT_TRUE(XClient::eventually([&] { return client_->parent(w) != client_->root(); }))
            << "openbox did not frame the window";
        EXPECT_TRUE(XClient::eventually([&] { return listed(w); }));
        return w;
    }

    bool listed(xcb_window_t w) const {
        const auto list = client_->property32(client_->root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
        return std::find(list.begin(), list.end(), w) != list.end();
    }

    xcb_window_t active() const {
        const auto v = client_->property32(client_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return v.empty() ? XCB_NONE : v[0];
    }

    // The top-level frame that openbox put around a client.
    xcb_window_t frame_of(xcb_window_t w) const {
        xcb_window_t current = w;
        while (auto p = client_->parent(current)) {
            if (*p == client_->root()) return current;
            current = *p;
        }
        return w;
    }

    std::unique_ptr<vesk_testing::XServer> server_;
    std::unique_ptr<XClient> client_;
};

TEST_F(OpenboxTest, FocusedWindowBecomesActive) {
    const xcb_window_t first = managed_window();
    const xcb_window_t second = managed_window();
    const auto wm = manager_for(*server_);
    // Through the client id and through the frame id alike.
    for (auto [given, expected] : {std::pair{first, first}, {frame_of(second), second}, {frame_of(first), first}}) {
        auto s = wm.focus_window(given);
        ASSERT_TRUE(s.ok()) << s.error().text();
        EXPECT_TRUE(XClient::eventually([&] { return active() == expected; }))
            << "active 0x" << std::hex << active() << ", expected 0x" << expected;
    }
}

TEST_F(OpenboxTest, ClientClosesOnTheDeleteProtocol) {
    const xcb_window_t w = managed_window();
    client_->drain();
    auto s = manager_for(*server_).close_window(frame_of(w));
    ASSERT_TRUE(s.ok()) << s.error().text();
    auto e = client_->wait_for(is_client_message);
    ASSERT_TRUE(e);
    const auto& m = as_client_message(e);
    ASSERT_EQ(m.window, w);
    ASSERT_EQ(m.type, client_->atom("WM_PROTOCOLS"));
    ASSERT_EQ(m.data.data32[0], client_->atom("WM_DELETE_WINDOW"));
    // Do what a well-behaved client does with the request.
    xcb_destroy_window(client_->get(), m.window);
    client_->sync();
    EXPECT_TRUE(XClient::eventually([&] { return !listed(w); }));
}

TEST_F(OpenboxTest, ManagedWindowLandsAtTheRequestedGeometry) {
    const xcb_window_t w = managed_window();
    auto s = manager_for(*server_).set_window_frame(w, 100, 150, 300, 200);
    ASSERT_TRUE(s.ok()) << s.error().text();
    // The window manager places the frame's outer corner at the requested
    // point (north-west gravity) and gives the client the requested size.
    EXPECT_TRUE(XClient::eventually([&] {
        auto frame = client_->geometry(frame_of(w));
        auto inner = client_->geometry(w);
        return frame && inner && frame->x == 100 && frame->y == 150 && inner->width == 300 && inner->height == 200;
    }));
    auto frame = client_->geometry(frame_of(w));
    auto inner = client_->geometry(w);
    ASSERT_TRUE(frame && inner);
    EXPECT_EQ(frame->x, 100);
    EXPECT_EQ(frame->y, 150);
    EXPECT_EQ(inner->width, 300);
    EXPECT_EQ(inner->height, 200);
}

}  // namespace
