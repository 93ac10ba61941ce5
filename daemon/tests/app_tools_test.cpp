// Launching and terminating applications, against two attached Xvfb
// displays in this process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/server.hpp"
#include "daemon/tests/display_tools_support.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_daemon::handlers::DaemonState;
using vesk_daemon::test_support::proc_environment;
using vesk_daemon::test_support::proc_strings;
using vesk_daemon::test_support::wait_until;
using vesk_testing::process_running;
using vesk_testing::XServer;

json value_of(vesk_core::Result<json> result) {
    if (!result) return {{"error", result.error().text()}};
    return *result;
}

class AppTools : public testing::Test {
protected:
    void SetUp() override {
        vesk_testing::require_program("xclock");
        desk_ = XServer::start();
        setenv("DISPLAY", desk_->display().c_str(), 1);
        // Input-method variables of the daemon's own environment.
        setenv("XMODIFIERS", "@im=ibus", 1);
        setenv("GTK_IM_MODULE", "ibus", 1);
        setenv("QT_IM_MODULE", "ibus", 1);
        one_ = XServer::start();
        two_ = XServer::start();
        state_ = vesk_daemon::server::new_daemon_state(std::make_shared<vesk_runtime::Runtime>());
        for (const auto& x : {one_.get(), two_.get()})
            ASSERT_TRUE(vesk_daemon::handlers::attach_display(*state_, {{"display_id", x->display()}}));
    }
    void TearDown() override {
        if (state_) vesk_daemon::server::DaemonServer(state_, "unused").shutdown();
    }

    json launch(const json& args) { return value_of(vesk_daemon::handlers::app_launch(*state_, args)); }
    json terminate(const std::string& display, std::uint64_t pid) {
        return value_of(vesk_daemon::handlers::app_terminate(*state_, {{"display_id", display}, {"pid", pid}}));
    }
    json app_count(const std::string& display) {
        return value_of(vesk_daemon::handlers::display_info(*state_, {{"display_id", display}}))["app_count"];
    }
    const std::string& one() const { return one_->display(); }
    const std::string& two() const { return two_->display(); }

    std::unique_ptr<XServer> desk_, one_, two_;
    std::shared_ptr<DaemonState> state_;
};

TEST_F(AppTools, ArgumentsReachTheProgramAsTheyAre) {
    json bare = launch({{"display_id", one()}, {"command", "xclock"}});
    ASSERT_TRUE(bare.contains("pid")) << bare.dump();
    const int clock = bare["pid"];
    EXPECT_EQ(proc_strings(clock, "cmdline"), (std::vector<std::string>{"xclock"}));
    auto env = proc_environment(clock);
    EXPECT_EQ(env["DISPLAY"], one());
    for (const char* variable : {"XMODIFIERS", "GTK_IM_MODULE", "QT_IM_MODULE"}) EXPECT_EQ(env.count(variable), 0u);

    // No shell in between: blanks, quotes and an empty argument stay as given.
    const std::vector<std::string> args = {"-c", "sleep 100; :", "zero", "a b", "q'\"x", "", "$HOME"};
    json shell = launch({{"display_id", two()}, {"command", "sh"}, {"args", args}});
    ASSERT_TRUE(shell.contains("pid")) << shell.dump();
    std::vector<std::string> expected = {"sh"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(proc_strings(shell["pid"], "cmdline"), expected);
    EXPECT_EQ(proc_environment(shell["pid"])["DISPLAY"], two());

    // A command with a blank names a program of that name, not a shell line.
    EXPECT_EQ(launch({{"display_id", one()}, {"command", "sleep 100"}}),
              (json{{"error", "process spawn failed: No such file or directory (os error 2)"}}));
    EXPECT_EQ(app_count(one()), 1);
    EXPECT_EQ(app_count(two()), 1);
}

TEST_F(AppTools, RefusedLaunchesStartNothing) {
    const std::string nul_command("xclock\0-bg", 10);
    const std::string nul_arg("a\0b", 3);
    struct Case {
        json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"display_id", one()}, {"command", nul_command}}, "invalid argument: command contains a NUL byte"},
        {{{"display_id", one()}, {"command", "sleep"}, {"args", {"100", nul_arg}}},
         "invalid argument: args[1] contains a NUL byte"},
        {{{"display_id", "d-unknown"}, {"command", "xclock"}}, "display not found: d-unknown"},
        {{{"display_id", one()}, {"command", "/nonexistent/program"}},
         "process spawn failed: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(launch(c.args), (json{{"error", c.error}})) << c.args.dump();
    json unread = launch({{"display_id", one()}});
    ASSERT_TRUE(unread.contains("error"));
    EXPECT_EQ(unread["error"].get<std::string>().rfind("invalid argument: invalid arguments: ", 0), 0u);
    EXPECT_EQ(app_count(one()), 0);

    // A display name with a NUL byte is refused, not cut and attached.
    EXPECT_EQ(value_of(vesk_daemon::handlers::attach_display(*state_, {{"display_id", one() + std::string(1, '\0')}})),
              (json{{"error", "invalid argument: display_id contains a NUL byte"}}));
    EXPECT_EQ(state_->displays->value.size(), 2u);
}

TEST_F(AppTools, OnlyTheDisplaysOwnApplicationsCanBeTerminated) {
    json a = launch({{"display_id", one()}, {"command", "sleep"}, {"args", {"100"}}});
    json b = launch({{"display_id", two()}, {"command", "sleep"}, {"args", {"100"}}});
    json quits = launch({{"display_id", one()}, {"command", "true"}});
    ASSERT_TRUE(a.contains("pid") && b.contains("pid") && quits.contains("pid"));
    const std::uint32_t pa = a["pid"], pb = b["pid"], pq = quits["pid"];

    auto not_found = [](std::uint32_t pid) { return json{{"error", "invalid argument: pid " + std::to_string(pid) + " not found"}}; };
    // Another display's application, this process and a pid never launched.
    EXPECT_EQ(terminate(one(), pb), not_found(pb));
    EXPECT_EQ(terminate(one(), static_cast<std::uint32_t>(getpid())), not_found(static_cast<std::uint32_t>(getpid())));
    EXPECT_TRUE(process_running(static_cast<int>(pb)));

    // The pid's low 32 bits count.
    EXPECT_EQ(terminate(one(), (std::uint64_t{1} << 32) + pa), (json{{"success", true}}));
    EXPECT_FALSE(process_running(static_cast<int>(pa)));
    EXPECT_EQ(terminate(one(), pa), not_found(pa));

    // An application that has ended by itself is still listed until then.
    EXPECT_TRUE(wait_until([&] { return !process_running(static_cast<int>(pq)); }));
    EXPECT_EQ(app_count(one()), 1);
    EXPECT_EQ(terminate(one(), pq), (json{{"success", true}}));
    EXPECT_EQ(app_count(one()), 0);

    EXPECT_EQ(terminate("d-unknown", pb), (json{{"error", "display not found: d-unknown"}}));
    EXPECT_EQ(app_count(two()), 1);
}

}  // namespace
