// What the daemon's children inherit, and which of them survive the daemon.
// Children start clean although the daemon ignores SIGPIPE, blocks SIGTERM
// and holds sockets and files open; the shutdown leaves none of its own
// processes behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/tests/display_tools_support.hpp"
#include "daemon/tests/server_test_support.hpp"
#include "runtime/src/xserver.hpp"
#include "testing/daemon_process.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;
using vesk_testing::process_running;
using vesk_testing::read_file;

struct Child {
    pid_t pid = 0;
    std::string comm;
};

// The child processes of `parent`, zombies included (an x11vnc that lost
// its port to a parallel test's ends at once and waits to be reaped).
std::vector<Child> children_of(pid_t parent) {
    std::vector<Child> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path().string() + "/stat");
        auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent) continue;
        const pid_t pid = std::stoi(name);
        std::string comm = read_file(entry.path().string() + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        out.push_back({pid, comm});
    }
    return out;
}

class DaemonChildren : public testing::Test {
protected:
    json call(const std::string& tool, const json& arguments) {
        return vesk_server_testing::call_ok(client_, tool, arguments);
    }

    // The user's desktop of the daemon: never the developer's own.
    std::unique_ptr<vesk_testing::XServer> desktop_ = vesk_testing::XServer::start();
    DaemonProcess daemon_{{.desktop_display = desktop_->display(), .extra_env = {}}};
    LineClient client_{daemon_.socket_path()};
};

TEST_F(DaemonChildren, StartWithOnlyTheStandardDescriptorsAndDefaultSignals) {
    call("vesk_display_attach", {{"display_id", desktop_->display()}});
    vesk_testing::TempDir dir;
    const std::string report = dir.file("report");
    // Builtins only, so that the shell's own descriptors are looked at, then
    // the status of the process the shell becomes (a forked helper would
    // race with the shell's own signal blocking around its forks).
    const std::string script = "exec > '" + report + "'; fd=3; while [ $fd -lt 1024 ]; do "
                               "[ -e /proc/$$/fd/$fd ] && echo \"open $fd\"; fd=$((fd + 1)); done; "
                               "exec grep -E '^Sig(Ign|Blk):' /proc/self/status";
    call("vesk_app_launch", {{"display_id", desktop_->display()}, {"command", "sh"}, {"args", {"-c", script}}});
    std::string text;
    for (int i = 0; i < 1000 && (text = read_file(report)).find("SigIgn:") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 100 && (text.empty() || text.back() != '\n'); ++i) {
        std::this_thread::sleep_for(10ms);
        text = read_file(report);
    }
    EXPECT_EQ(text, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(DaemonChildren, NoneOfItsOwnSurvivesTheShutdown) {
    auto created = call("vesk_display_create", {{"preview", false}});
    call("vesk_display_create", {{"preview", false}, {"persistent", true}});
    auto attached = call("vesk_display_attach", {{"display_id", desktop_->display()}});
    for (const auto& display : {created["display_id"], attached["display_id"]})
        call("vesk_app_launch", {{"display_id", display}, {"command", "sleep"}, {"args", {"1000"}}});

    std::map<std::string, int> kinds;
    auto children = children_of(daemon_.pid());
    for (const auto& child : children) ++kinds[child.comm];
    EXPECT_EQ(kinds["Xvfb"], 2);
    EXPECT_EQ(kinds["openbox"], 2);
    EXPECT_EQ(kinds["x11vnc"], 2);
    EXPECT_EQ(kinds["sleep"], 2);

    EXPECT_EQ(daemon_.terminate(), 0);
    for (const auto& child : children) EXPECT_FALSE(process_running(child.pid)) << child.comm << " " << child.pid;
    // The attached display's X server is not the daemon's.
    EXPECT_TRUE(process_running(desktop_->pid()));
}

// A daemon killed outright runs no shutdown, yet nothing it started lives
// on: X servers, window managers, VNC servers and launched applications,
// also those it started for a connection that has ended since (they were
// started while that connection's thread ran).
TEST_F(DaemonChildren, NoneOutlivesTheDaemonKilledOutright) {
    vesk_testing::ProcessWatch watch(daemon_.pid(), {.max_bytes = std::size_t{1} << 30, .max_time = 120s});
    using vesk_daemon::test_support::create_display;
    std::vector<std::string> names;
    std::vector<int> apps;
    auto launch = [&](LineClient& client, const json& display) {
        auto launched =
            client.call_tool("vesk_app_launch", {{"display_id", display}, {"command", "sleep"}, {"args", {"1000"}}});
        ASSERT_TRUE(launched.contains("pid")) << launched.dump();
        apps.push_back(launched["pid"].get<int>());
    };
    {
        LineClient ended(daemon_.socket_path());
        auto kept = create_display(ended, {{"preview", false}, {"persistent", true}}, daemon_.pid());
        ASSERT_TRUE(kept.contains("display_id")) << kept.dump();
        names.push_back(kept["display"]);
        ASSERT_NO_FATAL_FAILURE(launch(ended, kept["display_id"]));
    }
    auto created = create_display(client_, {{"preview", false}}, daemon_.pid());
    ASSERT_TRUE(created.contains("display_id")) << created.dump();
    names.push_back(created["display"]);
    ASSERT_NO_FATAL_FAILURE(launch(client_, created["display_id"]));
    call("vesk_display_attach", {{"display_id", desktop_->display()}});
    ASSERT_NO_FATAL_FAILURE(launch(client_, desktop_->display()));

    // The X server of each created display, for the files it leaves.
    std::map<std::string, int> xvfb_of;
    std::map<std::string, int> kinds;
    std::vector<int> started;
    for (const auto& name : names) {
        for (int pid : vesk_daemon::test_support::display_processes(daemon_.pid(), name)) {
            const std::string comm = vesk_daemon::test_support::comm_of(pid);
            if (comm == "Xvfb") xvfb_of[name] = pid;
            if (comm != "sleep") started.push_back(pid);
            ++kinds[comm];
        }
    }
    EXPECT_EQ(kinds["Xvfb"], 2);
    EXPECT_EQ(kinds["openbox"], 2);
    EXPECT_EQ(kinds["x11vnc"], 2);
    started.insert(started.end(), apps.begin(), apps.end());
    // The first connection's thread has ended by now; its children live on.
    std::this_thread::sleep_for(500ms);
    for (int pid : started) EXPECT_TRUE(process_running(pid)) << pid;

    EXPECT_EQ(daemon_.kill_outright(), -SIGKILL);
    auto running = [&] {
        std::vector<int> out;
        for (int pid : started)
            if (process_running(pid)) out.push_back(pid);
        return out;
    };
    vesk_daemon::test_support::wait_until([&] { return running().empty(); }, 3s);
    for (int pid : running()) {
        ADD_FAILURE() << vesk_daemon::test_support::comm_of(pid) << " " << pid << " outlived the daemon";
        kill(pid, SIGKILL);
    }
    EXPECT_TRUE(process_running(desktop_->pid()));
    // An X server killed outright leaves its lock file and socket.
    for (const auto& [name, pid] : xvfb_of)
        vesk_runtime::xserver::remove_server_files(name, static_cast<std::uint32_t>(pid));
}

}  // namespace
