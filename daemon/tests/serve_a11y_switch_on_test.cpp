// `vesk-run serve` switches desktop accessibility on at start, against the
// real launcher of a private session bus, and goes on without it when there
// is no session bus.
#include <gtest/gtest.h>

#include <sstream>

#include "testing/daemon_process.hpp"
#include "testing/session_bus.hpp"

namespace {

using namespace std::chrono_literals;

bool answers(const std::string& socket) {
    vesk_testing::LineClient client(socket);
    auto answer = client.request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}, 10s);
    return answer.is_object() && answer.contains("result");
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(ServeSwitchOn, TurnsAccessibilityOnBeforeServing) {
    auto session = vesk_testing::SessionBus::start();
    ASSERT_EQ(session->status_property("ScreenReaderEnabled"), false);
    ASSERT_EQ(session->status_property("IsEnabled"), false);
    vesk_testing::DaemonProcess daemon({.desktop_display = "", .extra_env = session->environment()});
    // The switch is made before the socket is served.
    EXPECT_EQ(session->status_property("ScreenReaderEnabled"), true);
    EXPECT_EQ(session->status_property("IsEnabled"), true);
    EXPECT_TRUE(answers(daemon.socket_path()));
    EXPECT_TRUE(lines_starting(daemon.stderr_text(), "a11y advertisement unavailable").empty())
        << daemon.stderr_text();
}

TEST(ServeSwitchOn, WithoutASessionBusOneLineAndTheDaemonServes) {
    vesk_testing::DaemonProcess daemon;  // a clean environment: no session bus
    EXPECT_TRUE(answers(daemon.socket_path()));
    const auto lines = lines_starting(daemon.stderr_text(), "a11y advertisement unavailable: ");
    ASSERT_EQ(lines.size(), 1u) << daemon.stderr_text();
    EXPECT_EQ(lines[0].rfind("a11y advertisement unavailable: process spawn failed: ", 0), 0u) << lines[0];
}

}  // namespace
