// Preview thumbnails over the daemon's socket, on a private Xvfb that is
// the daemon's desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daemon/tests/display_tools_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_daemon::test_support::preview_label;
using vesk_daemon::test_support::preview_labels;
using vesk_daemon::test_support::create_display;
using vesk_daemon::test_support::desktop_options;
using vesk_daemon::test_support::wait_until;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;
using vesk_testing::XServer;

using Labels = std::vector<std::string>;

TEST(PreviewTools, ThumbnailsFollowCreateOpenCloseAndDestroy) {
    vesk_testing::XServerOptions screen;
    screen.width = 1920;
    screen.height = 1080;
    auto desk = XServer::start(screen);
    DaemonProcess daemon(desktop_options(desk->display()));
    LineClient client(daemon.socket_path());
    auto labels = [&] { return preview_labels(desk->display()); };
    const json success{{"success", true}};

    json named = create_display(client, {{"name", "Build"}}, daemon.pid());
    json plain = create_display(client, json::object(), daemon.pid());
    json hidden = create_display(client, {{"preview", false}}, daemon.pid());
    for (const auto* created : {&named, &plain, &hidden}) ASSERT_TRUE(created->contains("display_id")) << created->dump();
    const std::string a = named["display_id"], b = plain["display_id"], c = hidden["display_id"];

    // The wanted name, else (this client having no known name) "Agent".
    Labels expected{preview_label("VESK Build", a), preview_label("VESK Agent", b)};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(wait_until([&] { return labels() == expected; }, 10s)) << testing::PrintToString(labels());

    EXPECT_EQ(client.call_tool("vesk_preview_close", {{"display_id", a}}), success);
    EXPECT_TRUE(wait_until([&] { return labels() == Labels{preview_label("VESK Agent", b)}; }));
    // Opening from the tool titles the thumbnail after the client, not the
    // name given at creation.
    EXPECT_EQ(client.call_tool("vesk_preview_open", {{"display_id", a}}), success);
    EXPECT_EQ(client.call_tool("vesk_preview_open", {{"display_id", c}}), success);
    expected = {preview_label("VESK Agent", a), preview_label("VESK Agent", b), preview_label("VESK Agent", c)};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(wait_until([&] { return labels() == expected; })) << testing::PrintToString(labels());

    // Unknown ids: open fails, close succeeds, neither changes anything.
    EXPECT_EQ(client.call_tool("vesk_preview_open", {{"display_id", "d-gone"}}),
              (json{{"error", "display not found: d-gone"}}));
    EXPECT_EQ(client.call_tool("vesk_preview_close", {{"display_id", "d-gone"}}), success);
    EXPECT_EQ(labels(), expected);

    // Destroying displays takes their thumbnails, and the last one the panel.
    for (const auto& id : {a, b, c})
        EXPECT_EQ(client.call_tool("vesk_display_destroy", {{"display_id", id}}), success);
    EXPECT_TRUE(wait_until([&] { return labels().empty(); })) << testing::PrintToString(labels());
    EXPECT_EQ(daemon.terminate(), 0);
}

TEST(PreviewTools, AnUnreachableDesktopOnlyCostsTheThumbnail) {
    auto nowhere = vesk_daemon::test_support::unused_display_name();
    DaemonProcess daemon(desktop_options(nowhere));
    LineClient client(daemon.socket_path());

    json created = create_display(client, json::object(), daemon.pid());
    ASSERT_TRUE(created.contains("display_id")) << created.dump();
    const std::string id = created["display_id"];
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", id}})["width"], 1280);
    json opened = client.call_tool("vesk_preview_open", {{"display_id", id}});
    ASSERT_TRUE(opened.contains("error"));
    EXPECT_EQ(opened["error"].get<std::string>().rfind("display unavailable: ", 0), 0u) << opened.dump();
    EXPECT_EQ(client.call_tool("vesk_display_destroy", {{"display_id", id}}), (json{{"success", true}}));
    EXPECT_EQ(daemon.terminate(), 0);

    // One line for the failed thumbnail of the creation, naming the display.
    const std::string err = daemon.stderr_text();
    const std::string prefix = "preview unavailable for " + id + ": display unavailable: ";
    auto at = err.find(prefix);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(prefix, at + 1), std::string::npos) << err;
}

// Detaching a display takes its thumbnail: the cell leaves the panel and
// its window leaves the desktop's X server.
TEST(PreviewTools, DetachClosesTheThumbnail) {
    auto desk = XServer::start();
    auto attached = XServer::start();
    DaemonProcess daemon(desktop_options(desk->display()));
    LineClient client(daemon.socket_path());
    const json success{{"success", true}};
    const std::string id = attached->display();

    EXPECT_EQ(client.call_tool("vesk_display_attach", {{"display_id", id}}),
              (json{{"display", id}, {"display_id", id}}));
    EXPECT_EQ(client.call_tool("vesk_preview_open", {{"display_id", id}}), success);
    const std::string label = "VESK Agent (" + id.substr(0, 6) + ")";
    ASSERT_TRUE(wait_until([&] { return preview_labels(desk->display()) == Labels{label}; }, 10s))
        << testing::PrintToString(preview_labels(desk->display()));
    auto conn = vesk_preview::testing::connect(desk->display());
    std::vector<xcb_window_t> cells;
    for (xcb_window_t box : vesk_preview::testing::named(conn, conn.root(), "VESK Previews"))
        for (xcb_window_t cell : vesk_preview::testing::named(conn, box, label)) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 1u);
    auto window_exists = [&](xcb_window_t window) {
        return conn.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(conn.get(), window)).ok();
    };
    ASSERT_TRUE(window_exists(cells[0]));

    EXPECT_EQ(client.call_tool("vesk_display_detach", {{"display_id", id}}), success);
    EXPECT_TRUE(wait_until([&] { return preview_labels(desk->display()).empty(); }))
        << testing::PrintToString(preview_labels(desk->display()));
    EXPECT_TRUE(wait_until([&] { return !window_exists(cells[0]); }));
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", id}}),
              (json{{"error", "display not found: " + id}}));
    EXPECT_EQ(daemon.terminate(), 0);
}

}  // namespace
