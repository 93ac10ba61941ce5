// The real daemon destroys what a connection created without `persistent`
// when that connection ends, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/tests/server_test_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_server_testing::call_ok;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;
using vesk_testing::process_running;
using vesk_testing::read_file;

// Live processes whose environment holds DISPLAY=<display> or whose command
// line names the display (x11vnc -display <display>).
std::vector<int> processes_of_display(const std::string& display) {
    std::vector<int> pids;
    const std::string env_entry = std::string("DISPLAY=") + display + '\0';
    const std::string argument = '\0' + display + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (!process_running(pid)) continue;
        const std::string environ = '\0' + read_file(entry.path().string() + "/environ");
        const std::string cmdline = '\0' + read_file(entry.path().string() + "/cmdline");
        if (environ.find('\0' + env_entry) != std::string::npos || cmdline.find(argument) != std::string::npos)
            pids.push_back(pid);
    }
    return pids;
}

class SessionCleanup : public testing::Test {
protected:
    std::unique_ptr<vesk_testing::XServer> desktop_ = vesk_testing::XServer::start();
    DaemonProcess daemon_{{.desktop_display = desktop_->display(), .extra_env = {}}};
};

TEST_F(SessionCleanup, EndedConnectionTakesItsOwnDisplaysAlong) {
    struct Made {
        std::string id;
        std::string name;
        std::vector<int> pids;
    };
    std::vector<Made> owned;
    Made persistent;
    LineClient other(daemon_.socket_path());
    {
        LineClient client(daemon_.socket_path());
        for (int i = 0; i < 2; ++i) {
            auto made = call_ok(client, "vesk_display_create", {{"preview", false}});
            owned.push_back({made["display_id"], made["display"], {}});
        }
        call_ok(client, "vesk_app_launch", {{"display_id", owned[0].id}, {"command", "sleep"}, {"args", {"1000"}}});
        auto made = call_ok(client, "vesk_display_create", {{"preview", false}, {"persistent", true}});
        persistent = {made["display_id"], made["display"], {}};
        // A display of another connection is not this session's.
        auto foreign = call_ok(other, "vesk_display_create", {{"preview", false}});
        for (auto* d : {&owned[0], &owned[1], &persistent}) d->pids = processes_of_display(d->name);
        // Xvfb, openbox and x11vnc (unless it could not get its port
        // against a parallel test's), and the application on the first.
        EXPECT_GE(owned[0].pids.size(), 3u);
        EXPECT_GE(owned[1].pids.size(), 2u);
        EXPECT_GE(persistent.pids.size(), 2u);

        // The connection ends with a line that is not UTF-8.
        client.send_raw("\xff\n");
        EXPECT_TRUE(client.wait_closed());
        const std::string foreign_id = foreign["display_id"];
        // The clean-up runs after the connection is closed: wait for it.
        auto gone = [&] {
            for (const auto& d : owned)
                if (!other.call_tool("vesk_display_info", {{"display_id", d.id}}).contains("error")) return false;
            return true;
        };
        for (int i = 0; i < 1000 && !gone(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(other.call_tool("vesk_display_info", {{"display_id", foreign_id}}).contains("error"));
    }
    // The displays leave the map before their processes are killed.
    auto dead = [](int pid) {
        for (int i = 0; i < 1000 && process_running(pid); ++i) std::this_thread::sleep_for(10ms);
        return !process_running(pid);
    };
    for (const auto& d : owned) {
        EXPECT_EQ(other.call_tool("vesk_display_info", {{"display_id", d.id}}),
                  json({{"error", "display not found: " + d.id}}));
        for (int pid : d.pids)
            EXPECT_TRUE(dead(pid)) << d.name << " pid " << pid << " "
                                               << read_file("/proc/" + std::to_string(pid) + "/comm");
    }
    EXPECT_FALSE(other.call_tool("vesk_display_info", {{"display_id", persistent.id}}).contains("error"));
    for (int pid : persistent.pids) EXPECT_TRUE(process_running(pid)) << persistent.name << " pid " << pid;
    EXPECT_TRUE(daemon_.stderr_text().find("client handler error: invalid argument: read failed: stream did not "
                                           "contain valid UTF-8\n") != std::string::npos)
        << daemon_.stderr_text();
}

}  // namespace
