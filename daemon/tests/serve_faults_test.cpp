// The daemon under faults: SIGTERM in the middle of a creation or of a
// clean-up, applications that start processes of their own, applications
// that quit at once, a user desktop that stops answering, and clients that
// hang up in the middle of a long call. Whatever happens, no process the
// daemon started outlives what should end it, no X lock file is left, and
// the daemon goes on answering.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/tests/server_test_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_server_testing::call_ok;
using vesk_testing::DaemonProcess;
using vesk_testing::eventually;
using vesk_testing::LineClient;
using vesk_testing::read_file;

struct Marked {
    int pid = 0;
    std::string comm;
};

// The live processes (not zombies) whose environment holds `mark`: the
// daemon and everything it started, however far they got from it.
std::vector<Marked> marked_processes(const std::string& mark) {
    std::vector<Marked> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (!vesk_testing::process_running(pid)) continue;
        const std::string environ = read_file(entry.path().string() + "/environ");
        if (environ.find(mark + '\0') == std::string::npos && !environ.ends_with(mark)) continue;
        std::string comm = read_file(entry.path().string() + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        out.push_back({pid, comm});
    }
    return out;
}

std::string describe(const std::vector<Marked>& processes) {
    std::ostringstream text;
    for (const auto& p : processes) text << " " << p.comm << "(" << p.pid << ")";
    return text.str();
}

// The display numbers a daemon with this pid takes first: its creations
// try at most eight numbers each.
std::vector<int> first_display_numbers(pid_t daemon) {
    std::vector<int> out;
    const int base = static_cast<int>(static_cast<std::uint32_t>(daemon) % 59400 + 100);
    for (int n = base; n < base + 24; ++n) out.push_back(n);
    return out;
}

// Lock files of those numbers written since `since` that name a process
// that no longer runs (older ones were left by someone else).
std::vector<std::string> stale_locks(pid_t daemon, std::filesystem::file_time_type since) {
    std::vector<std::string> out;
    for (int n : first_display_numbers(daemon)) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(lock, ec);
        if (ec || written < since) continue;
        std::ifstream in(lock);
        int owner = 0;
        if (in >> owner && !vesk_testing::process_running(owner)) out.push_back(lock);
    }
    return out;
}

std::string new_mark() {
    std::random_device rd;
    return "VESK_FAULT_MARK=" + std::to_string(rd()) + "-" + std::to_string(getpid());
}

// A daemon whose environment carries a mark of its own, with a private user
// desktop.
class Faults : public testing::Test {
protected:
    std::unique_ptr<DaemonProcess> start_daemon() {
        return std::make_unique<DaemonProcess>(
            vesk_testing::DaemonOptions{.desktop_display = desktop_->display(), .extra_env = {mark_}});
    }

    // Processes of this test's daemons other than the daemon itself.
    std::vector<Marked> children_left(pid_t daemon) {
        std::vector<Marked> left;
        for (const auto& p : marked_processes(mark_))
            if (p.pid != daemon) left.push_back(p);
        return left;
    }

    std::unique_ptr<vesk_testing::XServer> desktop_ = vesk_testing::XServer::start();
    const std::string mark_ = new_mark();
};

// SIGTERM while a creation runs (at staggered moments of it) or right after
// a client that owned a display hung up: the daemon exits with status 0 and
// leaves no process and no lock file behind.
TEST_F(Faults, SigtermDuringCreationOrCleanupLeavesNothing) {
    struct Case {
        bool during_cleanup;
        std::chrono::milliseconds delay;
    };
    for (const Case& c : {Case{false, 0ms}, Case{false, 30ms}, Case{false, 150ms}, Case{false, 400ms},
                          Case{false, 900ms}, Case{true, 0ms}, Case{true, 20ms}, Case{true, 100ms}}) {
        SCOPED_TRACE((c.during_cleanup ? "clean-up, " : "creation, ") + std::to_string(c.delay.count()) + " ms");
        auto daemon = start_daemon();
        const pid_t pid = daemon->pid();
        const auto started = std::filesystem::file_time_type::clock::now() - 100ms;
        {
            LineClient client(daemon->socket_path());
            if (c.during_cleanup) {
                json made = call_ok(client, "vesk_display_create", {{"preview", false}});
                call_ok(client, "vesk_app_launch",
                        {{"display_id", made["display_id"]}, {"command", "sh"}, {"args", {"-c", "sleep 1001 & sleep 1002"}}});
            } else {
                client.send_line(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                      {"params", {{"name", "vesk_display_create"}, {"arguments", {{"preview", false}}}}}}
                                     .dump());
                std::this_thread::sleep_for(c.delay);
                EXPECT_EQ(daemon->terminate(), 0);
            }
        }
        if (c.during_cleanup) {
            std::this_thread::sleep_for(c.delay);
            EXPECT_EQ(daemon->terminate(), 0);
        }
        EXPECT_TRUE(children_left(pid).empty()) << describe(children_left(pid));
        EXPECT_EQ(stale_locks(pid, started), std::vector<std::string>{});
    }
}

// An application's own children end with it, whichever way it is ended.
TEST_F(Faults, AnApplicationsChildrenEndWithIt) {
    enum class End { Terminate, Destroy, Disconnect, Sigterm };
    for (End end : {End::Terminate, End::Destroy, End::Disconnect, End::Sigterm}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto daemon = start_daemon();
        const pid_t pid = daemon->pid();
        auto sleeps = [&] {
            std::vector<Marked> found;
            for (const auto& p : children_left(pid))
                if (p.comm == "sleep") found.push_back(p);
            return found;
        };
        {
            LineClient client(daemon->socket_path());
            json made = call_ok(client, "vesk_display_create", {{"preview", false}});
            json app = call_ok(client, "vesk_app_launch",
                               {{"display_id", made["display_id"]}, {"command", "sh"},
                                {"args", {"-c", "sleep 1001 & sleep 1002"}}});
            ASSERT_TRUE(eventually([&] { return sleeps().size() == 2; })) << describe(sleeps());
            if (end == End::Terminate) {
                EXPECT_EQ(call_ok(client, "vesk_app_terminate", {{"display_id", made["display_id"]}, {"pid", app["pid"]}}),
                          (json{{"success", true}}));
                EXPECT_EQ(sleeps().size(), 0u) << describe(sleeps());
            } else if (end == End::Destroy) {
                EXPECT_EQ(call_ok(client, "vesk_display_destroy", {{"display_id", made["display_id"]}}),
                          (json{{"success", true}}));
                EXPECT_EQ(sleeps().size(), 0u) << describe(sleeps());
            }
        }
        if (end == End::Disconnect) {
            EXPECT_TRUE(eventually([&] { return sleeps().empty(); })) << describe(sleeps());
        }
        if (end == End::Sigterm) {
            EXPECT_EQ(daemon->terminate(), 0);
            EXPECT_TRUE(sleeps().empty()) << describe(sleeps());
        } else {
            // The daemon answers on.
            LineClient again(daemon->socket_path());
            EXPECT_EQ(again.request({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/list"}})["id"], 7);
        }
    }
}

// Applications that quit at once are reaped at once, and still counted
// (and terminable) until they are terminated.
TEST_F(Faults, QuitApplicationsLeaveNoZombieAndAreStillCounted) {
    auto daemon = start_daemon();
    LineClient client(daemon->socket_path());
    const std::string display = desktop_->display();
    call_ok(client, "vesk_display_attach", {{"display_id", display}});
    std::vector<std::uint32_t> pids;
    for (int i = 0; i < 100; ++i)
        pids.push_back(call_ok(client, "vesk_app_launch", {{"display_id", display}, {"command", "true"}})["pid"]);
    auto zombies = [&] {
        int n = 0;
        for (std::uint32_t p : pids)
            if (std::filesystem::exists("/proc/" + std::to_string(p))) ++n;
        return n;
    };
    EXPECT_TRUE(eventually([&] { return zombies() == 0; })) << zombies() << " of 100 not reaped";
    EXPECT_EQ(call_ok(client, "vesk_display_info", {{"display_id", display}})["app_count"], 100);
    EXPECT_EQ(call_ok(client, "vesk_app_terminate", {{"display_id", display}, {"pid", pids.front()}}),
              (json{{"success", true}}));
    EXPECT_EQ(call_ok(client, "vesk_display_info", {{"display_id", display}})["app_count"], 99);
}

// A user desktop that stops answering costs only what needs it: calls
// without a preview answer as usual, a preview gives up, and SIGTERM still
// stops the daemon.
TEST_F(Faults, AStoppedDesktopWedgesNothing) {
    auto daemon = start_daemon();
    const pid_t pid = daemon->pid();
    const auto started = std::filesystem::file_time_type::clock::now() - 100ms;
    LineClient first(daemon->socket_path());
    // The panel measures the desktop once; make it do so while it answers.
    json shown = call_ok(first, "vesk_display_create", {{"preview", true}});

    ASSERT_EQ(kill(desktop_->pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{desktop_->pid()};

    std::thread previewed([&] {
        LineClient client(daemon->socket_path());
        json made = client.call_tool("vesk_display_create", {{"preview", true}}, 60s);
        EXPECT_TRUE(made.contains("display_id")) << made;
    });
    LineClient second(daemon->socket_path());
    json plain = call_ok(second, "vesk_display_create", {{"preview", false}});
    EXPECT_EQ(call_ok(second, "vesk_display_destroy", {{"display_id", plain["display_id"]}}),
              (json{{"success", true}}));
    json opened = second.call_tool("vesk_preview_open", {{"display_id", shown["display_id"]}}, 60s);
    EXPECT_EQ(opened.value("error", ""), "display unavailable: preview panel is unavailable (user display not answering)");
    EXPECT_EQ(call_ok(second, "vesk_display_destroy", {{"display_id", shown["display_id"]}}),
              (json{{"success", true}}));
    previewed.join();

    EXPECT_EQ(daemon->terminate(), 0);
    EXPECT_TRUE(children_left(pid).empty()) << describe(children_left(pid));
    EXPECT_EQ(stale_locks(pid, started), std::vector<std::string>{});
}

// A client that hangs up in the middle of a call that would last (almost)
// for ever ends the call, and its displays are cleaned up.
TEST_F(Faults, AHangUpEndsTheCallAndCleansUp) {
    auto daemon = start_daemon();
    const pid_t pid = daemon->pid();
    struct Case {
        std::string tool;
        json arguments;
    };
    for (const Case& c : {Case{"vesk_wait", {{"ms", 18446744073709551615ULL}}},
                          Case{"vesk_input_click", {{"x", 5}, {"y", 5}, {"count", 4294967295ULL}}},
                          Case{"vesk_input_scroll", {{"dx", 0}, {"dy", 2147483647}}},
                          Case{"vesk_hover", {{"x", 5}, {"y", 5}, {"duration_ms", 18446744073709551615ULL}}}}) {
        SCOPED_TRACE(c.tool);
        std::string name;
        {
            LineClient client(daemon->socket_path());
            json made = call_ok(client, "vesk_display_create", {{"preview", false}});
            name = made["display"];
            json arguments = c.arguments;
            if (c.tool != "vesk_wait") arguments["display_id"] = made["display_id"];
            client.send_line(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                  {"params", {{"name", c.tool}, {"arguments", arguments}}}}
                                 .dump());
            // The call is under way (it has not answered) when the client goes.
            EXPECT_FALSE(client.read_line(300ms).has_value());
        }
        auto of_display = [&] {
            std::vector<Marked> found;
            for (const auto& p : children_left(pid)) {
                const std::string environ = read_file("/proc/" + std::to_string(p.pid) + "/environ");
                const std::string cmdline = read_file("/proc/" + std::to_string(p.pid) + "/cmdline");
                if (environ.find("DISPLAY=" + name + '\0') != std::string::npos ||
                    cmdline.find(name + '\0') != std::string::npos)
                    found.push_back(p);
            }
            return found;
        };
        EXPECT_TRUE(eventually([&] { return of_display().empty(); })) << describe(of_display());
    }
    EXPECT_EQ(daemon->terminate(), 0);
}

}  // namespace
