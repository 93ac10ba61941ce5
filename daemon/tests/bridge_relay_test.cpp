// `vesk-run mcp`: relaying an agent's standard streams to the daemon, and
// starting the daemon in a session of its own when none answers.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/src/pid_file.hpp"
#include "daemon/tests/cli_test_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using vesk_cli_testing::env_with_path;
using vesk_cli_testing::ListeningProcess;
using vesk_cli_testing::make_shared_dir;
using vesk_cli_testing::make_stale_socket;
using vesk_testing::clean_environment;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;
using vesk_testing::process_running;
using vesk_testing::read_file;
using vesk_testing::run_program;
using vesk_testing::TempDir;
using vesk_testing::vesk_binary;

const std::string kRequests =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\"}}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"vesk_wait\",\"arguments\":{\"ms\":0}}}\n";

// The answers to kRequests, read directly from the daemon's socket.
std::string direct_answers(const std::string& socket) {
    LineClient client(socket);
    client.send_raw(kRequests);
    std::string out;
    for (int i = 0; i < 3; ++i) out += client.read_line().value_or("<none>") + "\n";
    return out;
}

// Field 6 of /proc/PID/stat: the session id.
pid_t session_of(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close_paren + 2));
    std::string state;
    pid_t ppid, pgrp, session;
    rest >> state >> ppid >> pgrp >> session;
    return session;
}

TEST(Bridge, RelaysToARunningDaemonByteForByte) {
    DaemonProcess daemon;
    const std::string expected = direct_answers(daemon.socket_path());
    // The catalogue answer is far larger than one 8192-byte read.
    ASSERT_GT(expected.size(), 2 * 8192u);
    auto r = run_program({vesk_binary(), "mcp", "--socket", daemon.socket_path()}, clean_environment(), kRequests);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    // No command means mcp.
    r = run_program({vesk_binary(), "--socket", daemon.socket_path()}, clean_environment(), kRequests);
    EXPECT_EQ(r.out, expected);
    // Nothing was started: the pid file still names the running daemon.
    EXPECT_EQ(read_file(daemon.pid_path()), std::to_string(daemon.pid()));
}

TEST(Bridge, InputAtEndFromTheStartEndsTheBridge) {
    DaemonProcess daemon;
    auto r = run_program({vesk_binary(), "mcp", "--socket", daemon.socket_path()}, clean_environment(), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Another user listening at the bridge's path (planted where everyone may
// write) would read the agent's requests and answer in the daemon's name:
// it gets not one byte, and the bridge names the path and the uid and
// exits 1.
TEST(Bridge, RelaysNothingToAnotherUsersListener) {
    TempDir dir;
    const std::string socket = make_shared_dir(dir) + "/vesk.sock";
    ListeningProcess squatter(socket, true);
    const std::string secret =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":"
        "\"vesk_clipboard_set\",\"arguments\":{\"display_id\":\":0\",\"text\":\"s3cret\"}}}\n";
    auto r = run_program({vesk_binary(), "mcp", "--socket", socket}, clean_environment(), secret);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "not relaying to " + socket + ": it is served by uid " +
                         std::to_string(vesk_testing::kOtherUid) + ", neither this user nor root\n");
    EXPECT_EQ(squatter.next_line(), "received 0");
}

// Daemons that a bridge starts are orphaned when it exits; this process
// adopts them so that every one is stopped and reaped.
class BridgeStart : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    void TearDown() override {
        if (auto pid = daemon_pid()) {
            kill(*pid, SIGTERM);
            int status = 0;
            if (waitpid(*pid, &status, 0) == *pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
        }
        // Anything else adopted (a daemon that failed to start) is reaped
        // too, once it has ended.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t reaped = waitpid(-1, nullptr, WNOHANG);
            if (reaped < 0) break;  // no children left
            if (reaped == 0) std::this_thread::sleep_for(10ms);
        }
    }

    std::optional<pid_t> daemon_pid() const { return vesk_daemon::parse_pid_text(read_file(pid_file_)); }

    void expect_detached_daemon_serving(const vesk_testing::RunResult& r) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto pid = daemon_pid();
        ASSERT_TRUE(pid) << "no pid file";
        // The daemon outlives the bridge, in a session of its own.
        EXPECT_TRUE(process_running(*pid));
        EXPECT_EQ(session_of(*pid), *pid);
        EXPECT_NE(session_of(*pid), session_of(getpid()));
        EXPECT_EQ(r.out, direct_answers(socket_));
    }

    TempDir dir_;
    std::string socket_ = dir_.file("vesk-run.sock");
    std::string pid_file_ = dir_.file("vesk-run.pid");
};

TEST_F(BridgeStart, StartsTheDaemonOverAStaleSocketAndLaterBridgesReuseIt) {
    ASSERT_TRUE(make_stale_socket(socket_));
    // The requests wait in standard input until the daemon is reachable.
    auto r = run_program({vesk_binary(), "mcp", "--socket", socket_}, clean_environment(), kRequests);
    ASSERT_NO_FATAL_FAILURE(expect_detached_daemon_serving(r));
    const pid_t first = *daemon_pid();

    r = run_program({vesk_binary(), "mcp", "--socket", socket_}, clean_environment(), kRequests);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, direct_answers(socket_));
    EXPECT_EQ(daemon_pid(), first);
}

TEST_F(BridgeStart, StartsTheDaemonDirectlyWithoutSetsid) {
    const std::string empty_bin = dir_.file("bin");
    std::filesystem::create_directory(empty_bin);
    auto r = run_program({vesk_binary(), "mcp", "--socket", socket_}, env_with_path(empty_bin), kRequests);
    ASSERT_NO_FATAL_FAILURE(expect_detached_daemon_serving(r));
}

TEST_F(BridgeStart, DaemonThatNeverBindsFailsTheBridge) {
    const std::string socket = dir_.file("missing/vesk-run.sock");
    auto r = run_program({vesk_binary(), "mcp", "--socket", socket}, clean_environment(), kRequests, 60s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "daemon failed to start\n");
}

TEST_F(BridgeStart, RegularFileAtTheSocketPathIsNeverDeleted) {
    { std::ofstream(socket_) << "user data"; }
    auto r = run_program({vesk_binary(), "mcp", "--socket", socket_}, clean_environment(), kRequests, 60s);
    // The daemon cannot bind over the file, so no daemon ever answers.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "daemon failed to start\n");
    EXPECT_EQ(read_file(socket_), "user data");
}

// Live processes whose command line is `vesk-run serve --socket <socket>`.
std::vector<pid_t> daemons_serving(const std::string& socket) {
    std::string wanted = vesk_binary() + '\0' + "serve" + '\0' + "--socket" + '\0' + socket + '\0';
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_file("/proc/" + name + "/cmdline") == wanted && process_running(std::stoi(name)))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// Bridges that find no daemon at the same moment each start one; one daemon
// wins the path, the others give up, and every bridge talks to the winner.
TEST_F(BridgeStart, BridgesStartingTogetherShareOneDaemon) {
    constexpr int kBridges = 3;
    std::vector<vesk_testing::RunResult> results(kBridges);
    std::vector<std::thread> bridges;
    for (int i = 0; i < kBridges; ++i)
        bridges.emplace_back([&, i] {
            results[i] = run_program({vesk_binary(), "mcp", "--socket", socket_}, clean_environment(), kRequests, 60s);
        });
    for (auto& t : bridges) t.join();
    auto pid = daemon_pid();
    ASSERT_TRUE(pid) << "no pid file";
    const std::string expected = direct_answers(socket_);
    for (const auto& r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    // The daemons that lost exit at once; only the winner is left.
    std::vector<pid_t> serving;
    for (int i = 0; i < 500; ++i) {
        serving = daemons_serving(socket_);
        if (serving.size() <= 1) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(serving, std::vector<pid_t>{*pid});
}

}  // namespace
