// The accessibility tools of the real daemon against a hung application:
// the GTK fixture stopped with SIGSTOP after it has registered. A hung
// application is not a small tree: every tool that needs its tree answers
// the walk's bounds error, in bounded time, and nothing is written into it.
// Each case has its own display, session bus, daemon and fixture, and prints
// how long the call took.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/tests/a11y_answers.hpp"
#include "testing/daemon_process.hpp"
#include "testing/process_watch.hpp"
#include "testing/session_bus.hpp"
#include "testing/wait.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using a11y_answers::bounds_error;
using a11y_answers::starts_with;

// Stops a process until it is resumed or this is dropped, so that it is
// continued on every path before anything kills it.
class Suspension {
public:
    explicit Suspension(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~Suspension() { resume(); }
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;
    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

class HungApplication : public testing::Test {
protected:
    void SetUp() override {
        vesk_testing::XServerOptions with_window_manager;
        with_window_manager.window_manager = true;
        x_ = vesk_testing::XServer::start(with_window_manager);
        bus_ = vesk_testing::SessionBus::start();
        bus_->enable_accessibility();
        vesk_testing::DaemonOptions options;
        options.extra_env = bus_->environment();
        daemon_ = std::make_unique<vesk_testing::DaemonProcess>(options);
        watch_ = std::make_unique<vesk_testing::ProcessWatch>(daemon_->pid(),
                                                              vesk_testing::WatchLimits{std::size_t{1} << 30, 100s});
        client_ = std::make_unique<vesk_testing::LineClient>(daemon_->socket_path());
        ASSERT_TRUE(client_->connected()) << client_->failure();
        ASSERT_EQ(call("vesk_display_attach", json::object())["display_id"], x_->display());
        app_ = vesk_testing::FixtureApp::start(x_->display(), *bus_);
        const json overview = call("vesk_get_desktop_overview", {{"pid", app_->pid()}});
        ASSERT_EQ(overview["windows"].size(), 1u) << overview.dump();
        window_id_ = overview["windows"][0]["window_id"];
    }

    void TearDown() override {
        if (watch_) {
            EXPECT_EQ(watch_->tripped(), "");
        }
    }

    json call(const std::string& tool, json args, std::chrono::seconds wait = 60s) {
        args["display_id"] = x_->display();
        return client_->call_tool(tool, args, wait);
    }

    // A call on the hung application, waiting at most 45 s; prints how long
    // it took.
    json timed_call(const std::string& tool, json args) {
        args["display_id"] = x_->display();
        return a11y_answers::measured_call(*client_, *watch_, tool, args, 45s, elapsed_);
    }

    json elements() {
        const json state =
            call("vesk_get_window_state", {{"pid", app_->pid()}, {"window_id", window_id_}, {"include_tree", true}});
        EXPECT_TRUE(state.contains("tree")) << state.dump();
        return state["tree"]["elements"];
    }

    json find(const std::vector<std::string>& roles, const std::optional<std::string>& name = {}) {
        return a11y_answers::find_element(elements(), roles, name);
    }

    bool logged(const std::string& line) {
        return vesk_testing::eventually([&] {
            const auto lines = app_->log_lines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }

    std::unique_ptr<vesk_testing::XServer> x_;
    std::unique_ptr<vesk_testing::SessionBus> bus_;
    std::unique_ptr<vesk_testing::DaemonProcess> daemon_;
    std::unique_ptr<vesk_testing::LineClient> client_;
    std::unique_ptr<vesk_testing::FixtureApp> app_;
    std::unique_ptr<vesk_testing::ProcessWatch> watch_;
    std::uint32_t window_id_ = 0;
    std::chrono::milliseconds elapsed_{0};
};

TEST_F(HungApplication, WindowStateAnswersTheBoundsError) {
    Suspension hung(app_->pid());
    const json state =
        timed_call("vesk_get_window_state", {{"pid", app_->pid()}, {"window_id", window_id_}, {"include_tree", true}});
    EXPECT_TRUE(starts_with(state["error"], bounds_error)) << state.dump().substr(0, 300);
    EXPECT_LT(elapsed_, 35s);
}

TEST_F(HungApplication, ClickAnswersTheBoundsError) {
    Suspension hung(app_->pid());
    const json clicked = timed_call("vesk_click_element", {{"pid", app_->pid()}, {"index", 3}});
    EXPECT_TRUE(starts_with(clicked["error"], bounds_error)) << clicked.dump();
    EXPECT_LT(elapsed_, 35s);
}

TEST_F(HungApplication, VerifyStateFindsTheTreeUnavailable) {
    Suspension hung(app_->pid());
    const json verified =
        timed_call("vesk_verify_state", {{"pid", app_->pid()}, {"expect", {{{"element", {{"role", "button"}}}}}}});
    ASSERT_TRUE(verified.contains("results")) << verified.dump();
    EXPECT_EQ(verified["status"], "unsatisfied");
    ASSERT_EQ(verified["results"].size(), 2u);
    EXPECT_EQ(verified["results"][1]["satisfied"], false);
    EXPECT_TRUE(starts_with(verified["results"][1]["observed"], "a11y tree unavailable: " + bounds_error))
        << verified.dump();
    EXPECT_LT(elapsed_, 35s);
}

// The keyboard focus is on a button, so the key events cannot reach the
// entry, but the accessible write fallback would: it must not write into a
// hung application, not even once the application runs again.
TEST_F(HungApplication, TypingAnswersTheBoundsErrorAndWritesNothing) {
    const json entry = find({"text", "entry"});
    ASSERT_EQ(call("vesk_set_value", {{"pid", app_->pid()}, {"index", entry["index"]}, {"value", "old"}}),
              json({{"success", true}}));
    ASSERT_TRUE(logged("entry changed old"));
    const json f = find({"button", "push button"}, "Press Me")["frame"];
    ASSERT_EQ(call("vesk_input_click", {{"x", f["x"].get<int>() + f["w"].get<int>() / 2},
                                        {"y", f["y"].get<int>() + f["h"].get<int>() / 2}}),
              json({{"success", true}}));
    ASSERT_TRUE(logged("button Press Me"));  // the button has the focus by now
    const auto changes = [&] {
        const auto lines = app_->log_lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("entry changed", 0) == 0; });
    };
    const auto changes_before = changes();

    {
        Suspension hung(app_->pid());
        const json typed = timed_call("vesk_input_type", {{"pid", app_->pid()}, {"text", "typed"}});
        EXPECT_TRUE(starts_with(typed["error"], bounds_error)) << typed.dump();
        EXPECT_LT(elapsed_, 35s);
    }
    // Running again, the application works through whatever reached it
    // meanwhile; once it answers a walk, that has been handled.
    ASSERT_TRUE(vesk_testing::eventually(
        [&] {
            return call("vesk_get_window_state",
                        {{"pid", app_->pid()}, {"window_id", window_id_}, {"include_tree", true}})
                .contains("tree");
        },
        30s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(find({"text", "entry"})["value"], "old");
    EXPECT_EQ(changes(), changes_before) << "the entry was written after \"old\"";
}

}  // namespace
