// What a connection leaves behind when it ends, and what the shutdown stops,
// with real displays (Xvfb, openbox, x11vnc, an application each).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/src/connection.hpp"
#include "daemon/src/server.hpp"
#include "daemon/src/session_cleanup.hpp"
#include "daemon/tests/server_test_support.hpp"
#include "runtime/src/clipboard.hpp"
#include "runtime/src/display.hpp"
#include "runtime/src/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_daemon::handlers::ClientSession;
using vesk_daemon::handlers::DaemonState;
using vesk_daemon::handlers::LockedDisplay;
using vesk_testing::process_running;

// A display registered the way the display tools register one.
struct Registered {
    std::string id;
    std::string name;
    std::vector<std::uint32_t> own_pids;  // Xvfb and openbox of a created display
    std::uint32_t app_pid = 0;
};

void add_app(vesk_runtime::Display& display, Registered& out) {
    auto app = vesk_runtime::process::ManagedProcess::spawn("sleep", {"1000"}, {{"DISPLAY", display.name}});
    ASSERT_TRUE(app) << app.error().text();
    out.app_pid = app->pid;
    display.apps.push(std::move(*app));
}

void register_display(DaemonState& state, vesk_runtime::Display display, Registered& out) {
    out.id = display.id;
    out.name = display.name;
    add_app(display, out);
    auto driver = display.driver;
    state.displays->value.emplace(out.id, std::make_shared<LockedDisplay>(std::move(display)));
    state.drivers->value.emplace(out.id, driver);
    state.zoom->value.emplace(out.id, vesk_daemon::handlers::ZoomContext{100, 50, 2.0});
    state.runtime->clipboard->start_spoke(out.name);
    auto port = state.vnc->start(out.name);
    ASSERT_TRUE(port) << port.error().text();
}

void create_display(DaemonState& state, Registered& out) {
    std::string name = ":" + std::to_string(state.runtime->take_display_number());
    auto display = vesk_runtime::Display::create("d-" + name.substr(1), name, 1280, 800, 24);
    for (int i = 0; i < 5 && !display && vesk_server_testing::taken_display_number(display.error().text()); ++i) {
        name = ":" + std::to_string(state.runtime->take_display_number());
        display = vesk_runtime::Display::create("d-" + name.substr(1), name, 1280, 800, 24);
    }
    ASSERT_TRUE(display) << display.error().text();
    out.own_pids = {display->xvfb->pid, display->wm->pid};
    register_display(state, std::move(*display), out);
}

void attach_display(DaemonState& state, const std::string& name, Registered& out) {
    auto display = vesk_runtime::Display::attach(name, name);
    ASSERT_TRUE(display) << display.error().text();
    register_display(state, std::move(*display), out);
}

bool registered_anywhere(const DaemonState& state, const Registered& d) {
    return state.displays->value.count(d.id) || state.drivers->value.count(d.id) || state.zoom->value.count(d.id) ||
           state.vnc->port_of(d.name) || state.runtime->clipboard->has_spoke(d.name);
}

bool fully_registered(const DaemonState& state, const Registered& d) {
    return state.displays->value.count(d.id) && state.drivers->value.count(d.id) && state.zoom->value.count(d.id) &&
           state.vnc->port_of(d.name) && state.runtime->clipboard->has_spoke(d.name);
}

void expect_gone(const DaemonState& state, const Registered& d) {
    EXPECT_FALSE(registered_anywhere(state, d)) << d.id;
    for (auto pid : d.own_pids) EXPECT_FALSE(process_running(static_cast<int>(pid))) << d.id << " pid " << pid;
    EXPECT_FALSE(process_running(static_cast<int>(d.app_pid))) << d.id << " app";
}

void expect_intact(const DaemonState& state, const Registered& d) {
    EXPECT_TRUE(fully_registered(state, d)) << d.id;
    for (auto pid : d.own_pids) EXPECT_TRUE(process_running(static_cast<int>(pid))) << d.id << " pid " << pid;
    EXPECT_TRUE(process_running(static_cast<int>(d.app_pid))) << d.id << " app";
}

class Cleanup : public testing::Test {
protected:
    void TearDown() override {
        // Whatever a failed test left registered is stopped here.
        vesk_daemon::server::DaemonServer(state_, "unused").shutdown();
    }

    std::shared_ptr<DaemonState> state_ =
        vesk_daemon::server::new_daemon_state(std::make_shared<vesk_runtime::Runtime>());
};

TEST_F(Cleanup, DestroysOnlyTheSessionsOwnDisplays) {
    Registered owned1, owned2, persistent;
    ASSERT_NO_FATAL_FAILURE(create_display(*state_, owned1));
    ASSERT_NO_FATAL_FAILURE(create_display(*state_, owned2));
    ASSERT_NO_FATAL_FAILURE(create_display(*state_, persistent));
    ClientSession session;
    // The last id was destroyed by another connection meanwhile: passed over.
    session.owned_displays = {owned1.id, owned2.id, "d-destroyed-elsewhere"};

    testing::internal::CaptureStderr();
    vesk_daemon::server::cleanup_session(session, *state_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_TRUE(session.owned_displays.empty());
    expect_gone(*state_, owned1);
    expect_gone(*state_, owned2);
    expect_intact(*state_, persistent);

    // Nothing left to do the second time.
    vesk_daemon::server::cleanup_session(session, *state_);
    expect_intact(*state_, persistent);
}

// The connection's displays go however the connection ends.
TEST_F(Cleanup, RunsAfterEveryEndOfAConnection) {
    struct Ending {
        const char* what;
        std::string sent;
        bool close_before_answer;
        std::string stderr_line;
    };
    const std::vector<Ending> endings = {
        {"end of input", "{\"id\":1,\"method\":\"initialize\"}\n", false, ""},
        {"read error", "\xff\n", false,
         "client handler error: invalid argument: read failed: stream did not contain valid UTF-8\n"},
        {"write error", "{\"id\":1,\"method\":\"initialize\"}\n", true,
         "client handler error: invalid argument: write failed: Broken pipe (os error 32)\n"},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.what);
        Registered owned;
        ASSERT_NO_FATAL_FAILURE(create_display(*state_, owned));
        ClientSession session;
        session.owned_displays = {owned.id};

        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ASSERT_EQ(write(fds[0], ending.sent.data(), ending.sent.size()), static_cast<ssize_t>(ending.sent.size()));
        if (ending.close_before_answer) close(fds[0]);
        else shutdown(fds[0], SHUT_WR);

        testing::internal::CaptureStderr();
        vesk_daemon::server::run_connection(vesk_core::UniqueFd(fds[1]), state_, std::move(session));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ending.stderr_line);
        if (!ending.close_before_answer) close(fds[0]);
        expect_gone(*state_, owned);
    }
}

TEST_F(Cleanup, ShutdownStopsEveryDisplayButAttachedServers) {
    auto user_x = vesk_testing::XServer::start();
    Registered created, attached;
    ASSERT_NO_FATAL_FAILURE(create_display(*state_, created));
    ASSERT_NO_FATAL_FAILURE(attach_display(*state_, user_x->display(), attached));

    vesk_daemon::server::DaemonServer server(state_, "unused");
    server.shutdown();

    EXPECT_TRUE(state_->displays->value.empty());
    EXPECT_TRUE(state_->drivers->value.empty());
    EXPECT_TRUE(state_->zoom->value.empty());
    expect_gone(*state_, created);
    // The attached display's application and VNC server are stopped, its X
    // server is not the daemon's to stop.
    expect_gone(*state_, attached);
    EXPECT_TRUE(process_running(user_x->pid()));
}

}  // namespace
