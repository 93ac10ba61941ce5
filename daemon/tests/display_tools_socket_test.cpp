// The display and application tools over the daemon's socket, with real
// Xvfb, openbox and x11vnc: the life of a created display, what a closed
// connection leaves behind, and attached displays.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/tests/display_tools_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_daemon::test_support::display_processes;
using vesk_daemon::test_support::display_programs;
using vesk_daemon::test_support::listens_on;
using vesk_daemon::test_support::port_bindable;
using vesk_daemon::test_support::proc_environment;
using vesk_daemon::test_support::unused_display_name;
using vesk_daemon::test_support::vnc_server;
using vesk_daemon::test_support::VncServerProcess;
using vesk_daemon::test_support::wait_until;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;
using vesk_testing::process_running;
using vesk_testing::XServer;

const std::vector<std::string> kCreatedPrograms = {"Xvfb", "openbox", "x11vnc"};

class DisplayToolsSocket : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "x11vnc", "xclock"}) vesk_testing::require_program(program);
        desk_ = XServer::start();
        // The daemon's own environment carries input-method variables that
        // launched applications must not see.
        auto options = vesk_daemon::test_support::desktop_options(desk_->display());
        options.extra_env = {"XMODIFIERS=@im=ibus", "GTK_IM_MODULE=ibus", "QT_IM_MODULE=ibus"};
        daemon_ = std::make_unique<DaemonProcess>(options);
    }
    void TearDown() override {
        if (daemon_) {
            EXPECT_EQ(daemon_->terminate(), 0) << daemon_->stderr_text();
        }
    }

    int daemon_pid() const { return daemon_->pid(); }

    // Creates a display and checks the result's form.
    json create(LineClient& client, const json& args) {
        json created = vesk_daemon::test_support::create_display(client, args, daemon_pid());
        EXPECT_TRUE(created.contains("display_id")) << created.dump();
        return created;
    }

    std::unique_ptr<XServer> desk_;
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(DisplayToolsSocket, CreateLaunchTerminateDestroy) {
    LineClient client(daemon_->socket_path());
    json created = create(client, {{"preview", false}});
    ASSERT_TRUE(created.contains("display_id"));
    const std::string id = created["display_id"];
    const std::string name = created["display"];
    EXPECT_EQ(created.size(), 2u);
    EXPECT_TRUE(std::regex_match(id, std::regex("d-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
    EXPECT_TRUE(std::regex_match(name, std::regex(":[0-9]+"))) << name;
    EXPECT_EQ(display_programs(daemon_pid(), name), kCreatedPrograms);
    auto vnc = vnc_server(daemon_pid(), name);
    ASSERT_TRUE(vnc);
    EXPECT_TRUE(listens_on(vnc->pid, vnc->port));

    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", id}}),
              (json{{"app_count", 0}, {"display", name}, {"height", 800}, {"width", 1280}}));

    json launched = client.call_tool("vesk_app_launch", {{"display_id", id}, {"command", "xclock"}});
    ASSERT_TRUE(launched.contains("pid")) << launched.dump();
    const int pid = launched["pid"];
    ASSERT_TRUE(process_running(pid));
    auto env = proc_environment(pid);
    EXPECT_EQ(env["DISPLAY"], name);
    for (const char* variable : {"XMODIFIERS", "GTK_IM_MODULE", "QT_IM_MODULE"}) EXPECT_EQ(env.count(variable), 0u);
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", id}})["app_count"], 1);

    EXPECT_EQ(client.call_tool("vesk_app_terminate", {{"display_id", id}, {"pid", pid}}), (json{{"success", true}}));
    EXPECT_FALSE(process_running(pid));
    EXPECT_EQ(client.call_tool("vesk_app_terminate", {{"display_id", id}, {"pid", pid}}),
              (json{{"error", "invalid argument: pid " + std::to_string(pid) + " not found"}}));
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", id}})["app_count"], 0);

    // An application still running when the display goes goes with it.
    json second = client.call_tool("vesk_app_launch", {{"display_id", id}, {"command", "xclock"}});
    ASSERT_TRUE(second.contains("pid"));
    const std::vector<int> before = display_processes(daemon_pid(), name);
    EXPECT_EQ(before.size(), 4u);

    EXPECT_EQ(client.call_tool("vesk_display_destroy", {{"display_id", id}}), (json{{"success", true}}));
    for (int p : before) EXPECT_FALSE(process_running(p)) << p;
    EXPECT_TRUE(display_processes(daemon_pid(), name).empty());
    for (const char* tool : {"vesk_display_info", "vesk_display_destroy"})
        EXPECT_EQ(client.call_tool(tool, {{"display_id", id}}), (json{{"error", "display not found: " + id}}));
    EXPECT_EQ(client.call_tool("vesk_app_launch", {{"display_id", id}, {"command", "xclock"}}),
              (json{{"error", "display not found: " + id}}));
}

TEST_F(DisplayToolsSocket, AClosedConnectionTakesItsOwnDisplaysButNotPersistentOnes) {
    std::string owned_name, kept_id, kept_name;
    std::vector<int> owned_pids, kept_pids;
    VncServerProcess owned_vnc, kept_vnc;
    {
        LineClient first(daemon_->socket_path());
        json owned = create(first, {{"preview", false}});
        json kept = create(first, {{"persistent", true}, {"preview", false}});
        ASSERT_TRUE(owned.contains("display") && kept.contains("display"));
        owned_name = owned["display"];
        kept_id = kept["display_id"];
        kept_name = kept["display"];
        ASSERT_TRUE(first.call_tool("vesk_app_launch", {{"display_id", owned["display_id"]}, {"command", "xclock"}})
                        .contains("pid"));
        ASSERT_TRUE(first.call_tool("vesk_app_launch", {{"display_id", kept_id}, {"command", "xclock"}})
                        .contains("pid"));
        owned_pids = display_processes(daemon_pid(), owned_name);
        kept_pids = display_processes(daemon_pid(), kept_name);
        ASSERT_EQ(owned_pids.size(), 4u);
        ASSERT_EQ(kept_pids.size(), 4u);
        owned_vnc = vnc_server(daemon_pid(), owned_name).value_or(owned_vnc);
        kept_vnc = vnc_server(daemon_pid(), kept_name).value_or(kept_vnc);
        ASSERT_TRUE(listens_on(owned_vnc.pid, owned_vnc.port));
        ASSERT_TRUE(listens_on(kept_vnc.pid, kept_vnc.port));
    }

    // The connection has ended: its own display goes with its processes,
    // its VNC server among them.
    // The clean-up runs after the connection is gone: wait for the very
    // processes to end. (The display's listing is no proxy for that: its
    // x11vnc ends by itself once its X server is killed, and while it ends
    // its command line reads empty, so it leaves the listing before it has
    // ended.)
    auto any_running = [&] {
        for (int p : owned_pids)
            if (process_running(p)) return true;
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return !any_running(); }, 10s));
    for (int p : owned_pids)
        EXPECT_FALSE(process_running(p)) << p << " " << vesk_daemon::test_support::comm_of(p) << ", parent "
                                         << vesk_daemon::test_support::parent_of(p);
    EXPECT_TRUE(display_processes(daemon_pid(), owned_name).empty());

    // The persistent one is untouched, and another connection can destroy it.
    for (int p : kept_pids) EXPECT_TRUE(process_running(p)) << p;
    EXPECT_TRUE(listens_on(kept_vnc.pid, kept_vnc.port));
    LineClient second(daemon_->socket_path());
    EXPECT_EQ(second.call_tool("vesk_display_info", {{"display_id", kept_id}})["app_count"], 1);
    EXPECT_EQ(second.call_tool("vesk_display_destroy", {{"display_id", kept_id}}), (json{{"success", true}}));
    for (int p : kept_pids) EXPECT_FALSE(process_running(p)) << p;

    // Both ports are free again: the next display takes the lower one. Other
    // daemons pick from the same range, so the lower one may be held by one
    // of them for a moment; then the display is made again.
    const int lower = std::min(owned_vnc.port, kept_vnc.port);
    int reused = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        json next = create(second, {{"preview", false}});
        ASSERT_TRUE(next.contains("display"));
        reused = vnc_server(daemon_pid(), next["display"]).value_or(VncServerProcess{}).port;
        EXPECT_EQ(second.call_tool("vesk_display_destroy", {{"display_id", next["display_id"]}}),
                  (json{{"success", true}}));
        if ((reused != 0 && reused <= lower) || !port_bindable(lower)) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE((reused != 0 && reused <= lower) || !port_bindable(lower))
        << "port " << lower << " is free but " << reused << " was chosen";
}

TEST_F(DisplayToolsSocket, AttachedDisplaysAreUsedButNeverStopped) {
    auto user = XServer::start();
    const std::string name = user->display();
    LineClient client(daemon_->socket_path());

    const json attached{{"display", name}, {"display_id", name}};
    EXPECT_EQ(client.call_tool("vesk_display_attach", {{"display_id", name}}), attached);
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", name}}),
              (json{{"app_count", 0}, {"display", name}, {"height", 0}, {"width", 0}}));
    json app = client.call_tool("vesk_app_launch", {{"display_id", name}, {"command", "xclock"}});
    ASSERT_TRUE(app.contains("pid")) << app.dump();
    const int app_pid = app["pid"];
    EXPECT_EQ(proc_environment(app_pid)["DISPLAY"], name);

    // Attaching again answers the same and keeps the entry, with its
    // application.
    EXPECT_EQ(client.call_tool("vesk_display_attach", {{"display_id", name}}), attached);
    EXPECT_TRUE(process_running(app_pid));
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", name}})["app_count"], 1);

    EXPECT_EQ(client.call_tool("vesk_display_destroy", {{"display_id", name}}),
              (json{{"error", "invalid argument: cannot destroy external display"}}));
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", name}})["app_count"], 1);
    EXPECT_TRUE(process_running(app_pid));

    // Detaching stops the launched application, not the X server.
    EXPECT_EQ(client.call_tool("vesk_display_detach", {{"display_id", name}}), (json{{"success", true}}));
    EXPECT_TRUE(wait_until([&] { return !process_running(app_pid); }));
    EXPECT_TRUE(process_running(user->pid()));
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", name}}),
              (json{{"error", "display not found: " + name}}));
    EXPECT_EQ(client.call_tool("vesk_display_attach", {{"display_id", name}}), attached);
    EXPECT_EQ(client.call_tool("vesk_display_detach", {{"display_id", name}}), (json{{"success", true}}));

    // A created display cannot be detached; a name without a server cannot
    // be attached.
    json created = create(client, {{"preview", false}});
    ASSERT_TRUE(created.contains("display_id"));
    EXPECT_EQ(client.call_tool("vesk_display_detach", {{"display_id", created["display_id"]}}),
              (json{{"error", "invalid argument: cannot detach a drovane display; use vesk_display_destroy"}}));
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", created["display_id"]}})["width"], 1280);

    const std::string nobody = unused_display_name();
    json refused = client.call_tool("vesk_display_attach", {{"display_id", nobody}});
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_EQ(refused["error"].get<std::string>().rfind("display unavailable: cannot open display", 0), 0u)
        << refused.dump();
    EXPECT_EQ(client.call_tool("vesk_display_info", {{"display_id", nobody}}),
              (json{{"error", "display not found: " + nobody}}));
}

}  // namespace
