// The accessibility tools of the real daemon against an application that
// misbehaves on purpose (testing/hostile_a11y): a cyclic tree, a million
// children per node, a call never answered, an action list that never ends,
// and bus addresses that must not be trusted. Every case has its own
// display, session bus, daemon and application, bounds its own time,
// watches the daemon's memory (1 GB), and prints how long the call took and
// the daemon's peak memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/tests/a11y_answers.hpp"
#include "testing/daemon_process.hpp"
#include "testing/hostile_app.hpp"
#include "testing/process_watch.hpp"
#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using a11y_answers::bounds_error;
using a11y_answers::starts_with;

class HostileApplication : public testing::Test {
protected:
    void start(const std::string& mode, const std::string& marker = "") {
        x_ = vesk_testing::XServer::start();
        bus_ = vesk_testing::SessionBus::start();
        bus_->enable_accessibility();
        vesk_testing::DaemonOptions options;
        options.extra_env = bus_->environment();
        daemon_ = std::make_unique<vesk_testing::DaemonProcess>(options);
        daemon_watch_ = std::make_unique<vesk_testing::ProcessWatch>(daemon_->pid(), limits);
        // The bus buffers what passes through it, and the application
        // builds large replies: they are bounded as well.
        bus_watch_ = std::make_unique<vesk_testing::ProcessWatch>(bus_->pid(), limits);
        client_ = std::make_unique<vesk_testing::LineClient>(daemon_->socket_path());
        ASSERT_TRUE(client_->connected()) << client_->failure();
        ASSERT_EQ(client_->call_tool("vesk_display_attach", {{"display_id", x_->display()}})["display_id"],
                  x_->display());
        app_ = vesk_testing::HostileApp::start(x_->display(), *bus_, mode, marker);
        app_watch_ = std::make_unique<vesk_testing::ProcessWatch>(app_->pid(), limits);
    }

    void TearDown() override {
        for (const auto* watch : {daemon_watch_.get(), bus_watch_.get(), app_watch_.get()})
            if (watch) {
                EXPECT_EQ(watch->tripped(), "");
            }
    }

    // One tool call on the display, waiting at most `wait`; prints the time
    // it took and the daemon's peak memory so far.
    json timed_call(const std::string& tool, json args, std::chrono::seconds wait) {
        args["display_id"] = x_->display();
        return a11y_answers::measured_call(*client_, *daemon_watch_, tool, args, wait, elapsed_);
    }

    json window_state() {
        return timed_call("vesk_get_window_state",
                          {{"pid", app_->pid()}, {"window_id", app_->window_id()}, {"include_tree", true}}, 45s);
    }

    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& line : app_->log_lines())
            if (line.rfind("SetTextContents", 0) == 0 || line.rfind("DeleteText", 0) == 0 ||
                line.rfind("InsertText", 0) == 0)
                out.push_back(line);
        return out;
    }

    const vesk_testing::WatchLimits limits{std::size_t{1} << 30, 100s};
    std::unique_ptr<vesk_testing::XServer> x_;
    std::unique_ptr<vesk_testing::SessionBus> bus_;
    std::unique_ptr<vesk_testing::DaemonProcess> daemon_;
    std::unique_ptr<vesk_testing::LineClient> client_;
    std::unique_ptr<vesk_testing::HostileApp> app_;
    std::chrono::milliseconds elapsed_{0};
    // Stopped first, before the processes they watch go.
    std::unique_ptr<vesk_testing::ProcessWatch> daemon_watch_, bus_watch_, app_watch_;
};

// The label's child is the frame, its own ancestor: the walk meets the same
// nodes again and again.
TEST_F(HostileApplication, CycleEndsTheWindowStateWithTheBoundsError) {
    ASSERT_NO_FATAL_FAILURE(start("cycle"));
    const json state = window_state();
    EXPECT_TRUE(starts_with(state["error"], bounds_error)) << state.dump().substr(0, 300);
    EXPECT_LT(elapsed_, 35s);
}

TEST_F(HostileApplication, CycleLeavesTheElementPredicateUnsatisfied) {
    ASSERT_NO_FATAL_FAILURE(start("cycle"));
    const json verified = timed_call(
        "vesk_verify_state", {{"pid", app_->pid()}, {"expect", {{{"element", {{"label_contains", "Press"}}}}}}}, 45s);
    ASSERT_TRUE(verified.contains("results")) << verified.dump();
    EXPECT_EQ(verified["status"], "unsatisfied");
    ASSERT_EQ(verified["results"].size(), 2u);
    EXPECT_EQ(verified["results"][0], json({{"satisfied", true}, {"observed", "no window predicate"}}));
    EXPECT_EQ(verified["results"][1]["satisfied"], false);
    EXPECT_TRUE(starts_with(verified["results"][1]["observed"], "a11y tree unavailable: " + bounds_error))
        << verified.dump();
    EXPECT_LT(elapsed_, 35s);
}

TEST_F(HostileApplication, MillionChildrenEndTheWindowStateWithTheBoundsError) {
    ASSERT_NO_FATAL_FAILURE(start("million"));
    const json state = window_state();
    EXPECT_TRUE(starts_with(state["error"], bounds_error)) << state.dump().substr(0, 300);
    EXPECT_LT(elapsed_, 35s);
}

// The root's first child is an entry that the accessible write fallback
// would take; no focused node is anywhere, and the search for one must not
// hold a million children per level.
TEST_F(HostileApplication, MillionChildrenTypingAnswersAndWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(start("million"));
    const json typed = timed_call("vesk_input_type", {{"pid", app_->pid()}, {"text", "typed"}}, 45s);
    // The keys are sent; the search for the focus meets its bound, so its
    // outcome is unknown and nothing is written.
    EXPECT_EQ(typed, json({{"success", true}})) << typed.dump().substr(0, 300);
    EXPECT_LT(elapsed_, 35s);
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

// The application's direct connection closes in the middle of the walk:
// the calls still waiting on it went unanswered, and the tree read so far
// is no tree.
TEST_F(HostileApplication, ADirectConnectionDroppedMidWalkEndsTheWindowStateWithTheBoundsError) {
    ASSERT_NO_FATAL_FAILURE(start("peerdrop"));
    const json state = window_state();
    EXPECT_TRUE(starts_with(state["error"], bounds_error)) << state.dump().substr(0, 300);
    EXPECT_LT(elapsed_, 35s);
    const auto lines = app_->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "dropped the peer connection"), lines.end());
}

// GetChildren of the frame is never answered while everything else is: the
// application is not answering, and that is no small tree. It is known
// after the call time-out (5 s), long before the walk's own deadline.
TEST_F(HostileApplication, CallNeverAnsweredEndsTheWindowStateWithTheBoundsError) {
    ASSERT_NO_FATAL_FAILURE(start("silent"));
    const json state = window_state();
    EXPECT_TRUE(starts_with(state["error"], bounds_error)) << state.dump().substr(0, 300);
    EXPECT_LT(elapsed_, 20s);
    EXPECT_GE(app_->count("GetChildren"), 1);
}

// The button shows one action "click" to the walk, then 2^31-1 actions none
// of which is named so: the search for the action name has to end.
TEST_F(HostileApplication, EndlessActionListEndsTheClickAsNotSupported) {
    ASSERT_NO_FATAL_FAILURE(start("nactions"));
    const json clicked = timed_call("vesk_click_element", {{"pid", app_->pid()}, {"index", 2}}, 50s);
    EXPECT_EQ(clicked, json({{"error", "not supported"}}));
    EXPECT_LT(elapsed_, 45s);
    for (const auto& line : app_->log_lines()) EXPECT_EQ(line.rfind("DoAction", 0), std::string::npos) << line;
}

// A client that hangs up in the middle of such a click: the daemon stops
// asking for action names.
TEST_F(HostileApplication, EndlessActionListStopsWhenTheClientHangsUp) {
    ASSERT_NO_FATAL_FAILURE(start("nactions"));
    client_->send_line(json({{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "tools/call"},
                             {"params",
                              {{"name", "vesk_click_element"},
                               {"arguments", {{"display_id", x_->display()}, {"pid", app_->pid()}, {"index", 2}}}}}})
                           .dump());
    ASSERT_TRUE(vesk_testing::eventually([&] { return app_->count("GetName") > 100; }, 20s))
        << "the click never went through the action names";
    client_.reset();
    const auto hung_up = Clock::now();
    std::this_thread::sleep_until(hung_up + 2500ms);
    const long settled = app_->count("GetName");
    std::this_thread::sleep_until(hung_up + 3500ms);
    const long later = app_->count("GetName");
    std::cout << "[ measured ] GetName calls " << settled << " at 2.5 s after the hang-up, " << later
              << " at 3.5 s; daemon peak " << daemon_watch_->peak_bytes() / (1024 * 1024) << " MiB" << std::endl;
    EXPECT_EQ(later, settled) << "GetName calls still arrive after the client hung up";
}

// The application's bus address would run a command: it is not used, and
// the walk goes over the accessibility bus.
TEST_F(HostileApplication, ExecutableBusAddressIsNeverRun) {
    vesk_testing::TempDir files;
    const std::string marker = files.file("marker");
    ASSERT_NO_FATAL_FAILURE(start("unixexec", marker));
    const json state = window_state();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the address's command ran";
    ASSERT_TRUE(state.contains("tree")) << state.dump().substr(0, 300);
    const json& elements = state["tree"]["elements"];
    ASSERT_EQ(elements.size(), 5u) << elements.dump();
    EXPECT_EQ(elements[2]["name"], "Press");
    EXPECT_EQ(elements[3]["value"], "old");
}

// The application's bus address is a socket that accepts connections and
// never authenticates them: the daemon gives up on it and uses the bus.
TEST_F(HostileApplication, PeerThatNeverAuthenticatesIsDroppedForTheWindowState) {
    ASSERT_NO_FATAL_FAILURE(start("noauth"));
    const json state = window_state();
    ASSERT_TRUE(state.contains("tree")) << state.dump().substr(0, 300);
    EXPECT_EQ(state["tree"]["elements"].size(), 5u);
    EXPECT_LT(elapsed_, 15s);
    const auto lines = app_->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "accepted a peer connection"), lines.end())
        << "the daemon never tried the application's address";
}

// Only a single unix:path= or unix:abstract= address is ever used: with a
// tcp: address, or with several, the daemon uses the bus as if none had been
// offered, and never connects to the application's listeners.
class UntrustedAddress : public HostileApplication, public testing::WithParamInterface<std::string> {};

TEST_P(UntrustedAddress, IsNotUsedAndTheWalkGoesOverTheBus) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    const json state = window_state();
    ASSERT_TRUE(state.contains("tree")) << state.dump().substr(0, 300);
    EXPECT_EQ(state["tree"]["elements"].size(), 5u);
    EXPECT_LT(elapsed_, 15s);
    const auto lines = app_->log_lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "accepted a peer connection"), lines.end());
}

INSTANTIATE_TEST_SUITE_P(Addresses, UntrustedAddress, testing::Values("tcp", "several"));

TEST_F(HostileApplication, PeerThatNeverAuthenticatesIsDroppedForTyping) {
    ASSERT_NO_FATAL_FAILURE(start("noauth"));
    // Nothing in the application is focused, so the text is written into
    // its entry through the accessibility bus.
    const json typed = timed_call("vesk_input_type", {{"pid", app_->pid()}, {"text", "typed"}}, 45s);
    EXPECT_EQ(typed, json({{"success", true}}));
    EXPECT_LT(elapsed_, 20s);
    EXPECT_EQ(writes(), std::vector<std::string>{"SetTextContents typed"});
}

}  // namespace
