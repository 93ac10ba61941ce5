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

#include "daemon/tests/server_test_support.hpp"
#include "testing/daemon_process.hpp"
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

}  // namespace
