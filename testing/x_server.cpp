#include "testing/x_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/src/spawn.hpp"
#include "runtime/src/wm.hpp"
#include "runtime/src/xserver.hpp"
#include "testing/temp_dir.hpp"

namespace vesk_testing {
namespace {

// Test programs, like the daemon, ignore SIGPIPE: a peer that went away
// (an X server a test killed, a closed socket) is an error value, not the
// end of the test program.
[[maybe_unused]] const bool sigpipe_ignored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

using namespace std::chrono_literals;

bool lock_owner_alive(const std::string& lock) {
    std::string text = read_file(lock);
    long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool exited(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Whether `display` accepts connections from the X server `pid` itself: a
// server that another test started on the same number does not count.
bool our_server_answers(const std::string& display, pid_t pid) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn.ok()) return false;
    auto peer = vesk_runtime::xserver::server_pid(*conn);
    return peer && *peer == pid;
}

}  // namespace

bool window_manager_announced(const std::string& display) {
    // Through open_connection: a display the daemon code created is reached
    // with its cookie.
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn.ok()) return false;
    auto check = conn->intern_atom("_NET_SUPPORTING_WM_CHECK", true);
    if (!check.ok() || *check == XCB_ATOM_NONE) return false;
    auto prop = conn->reply(xcb_get_property_reply,
                            xcb_get_property(conn->get(), 0, conn->root(), *check, XCB_ATOM_WINDOW, 0, 1));
    return prop.ok() && xcb_get_property_value_length(prop->get()) == 4;
}

void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::unique_ptr<XServer> XServer::start(const XServerOptions& options) {
    require_program("Xvfb");
    if (options.window_manager) require_program("openbox");
    std::random_device rd;
    std::mt19937 rng(rd() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(60000, 64999);
    for (int attempt = 0; attempt < 20; ++attempt) {
        int number = pick(rng);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // A lock left by a killed server is stale; Xvfb replaces it itself.
        if (std::filesystem::exists(lock) && lock_owner_alive(lock)) continue;
        if (!std::filesystem::exists(lock) && std::filesystem::exists(socket)) continue;
        std::string display = ":" + std::to_string(number);
        std::vector<std::string> argv = {"Xvfb", display, "-screen", "0",
                                         std::to_string(options.width) + "x" + std::to_string(options.height) +
                                             "x" + std::to_string(options.depth),
                                         "-nolisten", "tcp", "-noreset"};
        argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
        vesk_core::SpawnRequest req{argv, std::nullopt, vesk_core::Stdio::Null, vesk_core::Stdio::Null,
                                    vesk_core::Stdio::Null, false};
        auto pid = vesk_core::spawn_process(req);
        if (!pid.ok()) {
            ADD_FAILURE() << pid.error().text();
            throw std::runtime_error("Xvfb failed to start");
        }
        auto deadline = std::chrono::steady_clock::now() + 15s;
        bool up = false, died = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (exited(*pid)) {
                died = true;
                break;
            }
            if (our_server_answers(display, *pid)) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (!up) {
            if (!died) kill_and_reap(*pid);
            continue;
        }
        std::unique_ptr<XServer> server(new XServer());
        server->display_ = display;
        server->number_ = number;
        server->xvfb_pid_ = *pid;
        if (options.window_manager) server->start_window_manager();
        return server;
    }
    ADD_FAILURE() << "no free display number for Xvfb";
    throw std::runtime_error("no free display number for Xvfb");
}

void XServer::start_window_manager() {
    require_program("openbox");
    auto env = vesk_core::environment_with({{"DISPLAY", display_}}, {});
    vesk_core::SpawnRequest req{{"openbox"}, env, vesk_core::Stdio::Null, vesk_core::Stdio::Null,
                                vesk_core::Stdio::Null, false};
    auto pid = vesk_core::spawn_process(req);
    if (!pid.ok()) {
        ADD_FAILURE() << pid.error().text();
        throw std::runtime_error("openbox failed to start");
    }
    wm_pid_ = *pid;
    auto ready = vesk_runtime::wm::wait_until_managing(display_, 15s);
    if (ready.ok()) return;
    ADD_FAILURE() << "openbox did not come up on " << display_ << ": " << ready.error().text();
    throw std::runtime_error("openbox did not come up");
}

XServer::~XServer() {
    kill_and_reap(wm_pid_);
    kill_and_reap(xvfb_pid_);
    vesk_runtime::xserver::remove_server_files(display_, static_cast<std::uint32_t>(xvfb_pid_));
}

}  // namespace vesk_testing
