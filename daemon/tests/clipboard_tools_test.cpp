// The shared clipboard over the daemon's socket: one text for every
// connection and display, which the display's CLIPBOARD selection serves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemon/tests/display_tools_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_daemon::test_support::desktop_options;
using vesk_daemon::test_support::wait_until;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;
using vesk_testing::XServer;

// The CLIPBOARD text of a display as xclip reads it.
// `authority` is the X authority file of a display that the daemon created.
std::string xclip_read(const std::string& display, const std::string& authority = "") {
    auto r = vesk_testing::run_program(
        {"xclip", "-o", "-selection", "clipboard"},
        vesk_testing::clean_environment({"DISPLAY=" + display, "XAUTHORITY=" + authority}), "", 5s);
    return r.status == 0 ? r.out : "<xclip failed: " + r.err + ">";
}

TEST(ClipboardTools, OneTextForEveryConnectionAndDisplay) {
    vesk_testing::require_program("xclip");
    auto desk = XServer::start();
    DaemonProcess daemon(desktop_options(desk->display()));
    LineClient first(daemon.socket_path());
    LineClient second(daemon.socket_path());

    // Before any clipboard activity, and for any display id, known or not.
    EXPECT_EQ(first.call_tool("vesk_clipboard_get", {{"display_id", "d-none"}}), (json{{"text", ""}}));

    json created = vesk_daemon::test_support::create_display(first, {{"preview", false}}, daemon.pid());
    ASSERT_TRUE(created.contains("display_id")) << created.dump();
    const std::string id = created["display_id"], name = created["display"];
    const std::string authority = daemon.authority_file(name);

    const std::string text = "Grüße, \"clipboard\"\nline two";
    EXPECT_EQ(first.call_tool("vesk_clipboard_set", {{"display_id", id}, {"text", text}}), (json{{"success", true}}));
    EXPECT_EQ(second.call_tool("vesk_clipboard_get", {{"display_id", "d-none"}}), (json{{"text", text}}));
    EXPECT_EQ(second.call_tool("vesk_clipboard_get", {{"display_id", id}}), (json{{"text", text}}));
    // The display's selection serves it, and so does the user's desktop.
    EXPECT_TRUE(wait_until([&] { return xclip_read(name, authority) == text; }, 10s)) << xclip_read(name, authority);
    EXPECT_TRUE(wait_until([&] { return xclip_read(desk->display()) == text; }, 10s)) << xclip_read(desk->display());

    // A second text replaces the first everywhere; an unknown id works as well.
    EXPECT_EQ(second.call_tool("vesk_clipboard_set", {{"display_id", "d-none"}, {"text", "next"}}),
              (json{{"success", true}}));
    EXPECT_EQ(first.call_tool("vesk_clipboard_get", {{"display_id", id}}), (json{{"text", "next"}}));
    EXPECT_TRUE(wait_until([&] { return xclip_read(name, authority) == "next"; }, 10s)) << xclip_read(name, authority);

    json missing = first.call_tool("vesk_clipboard_set", {{"display_id", id}});
    ASSERT_TRUE(missing.contains("error"));
    EXPECT_EQ(missing["error"].get<std::string>().rfind("invalid argument: invalid arguments: ", 0), 0u);
    EXPECT_EQ(daemon.terminate(), 0);
}

}  // namespace
