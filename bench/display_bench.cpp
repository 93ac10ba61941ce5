// Display creation until it is ready for windows, against a bare Xvfb
// until it answers plus openbox until its _NET_SUPPORTING_WM_CHECK
// appears (polled every millisecond), in alternating rounds in one run.
// The vesk_display_create tool call (without preview; it also starts the
// display's VNC server) is timed against the same pair. Every server is
// stopped outside the timed part, and its lock file and socket removed.
// Usage: bench_display_bench [rounds]   (default 9)
#include <unistd.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/bench_support.hpp"
#include "runtime/src/display.hpp"
#include "runtime/src/process.hpp"
#include "runtime/src/xserver.hpp"
#include "testing/daemon_process.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace vesk_bench;
using namespace std::chrono_literals;
using vesk_runtime::process::ManagedProcess;

// A display name no X server uses, from a range of the benchmark's own.
std::string free_display() {
    static int next = 58000 + static_cast<int>(getpid() % 500);
    for (;; ++next) {
        if (next > 58999) next = 58000;
        const std::string n = std::to_string(next);
        if (!std::filesystem::exists("/tmp/.X" + n + "-lock") && !std::filesystem::exists("/tmp/.X11-unix/X" + n))
            return ":" + std::to_string(next++);
    }
}

template <typename F>
void poll_until(F ready, const std::string& what) {
    const auto deadline = Clock::now() + 10s;
    while (!ready()) {
        if (Clock::now() > deadline) die(what);
        std::this_thread::sleep_for(1ms);
    }
}

bool accepts(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
}

// A bare Xvfb and openbox, as a user would start them by hand.
struct BarePair {
    std::string name;
    std::optional<ManagedProcess> xvfb, wm;

    void start() {
        name = free_display();
        auto x = ManagedProcess::spawn("Xvfb", {name, "-screen", "0", "1280x800x24", "-ac", "-noreset"},
                                       {{"DISPLAY", name}});
        if (!x.ok()) die(x.error().text());
        xvfb.emplace(std::move(*x));
        poll_until([&] { return accepts(name); }, "bare Xvfb did not come up on " + name);
        auto w = ManagedProcess::spawn("openbox", {"--replace"}, {{"DISPLAY", name}});
        if (!w.ok()) die(w.error().text());
        wm.emplace(std::move(*w));
        poll_until([&] { return vesk_testing::window_manager_announced(name); }, "openbox did not announce itself");
    }
    // A run that failed halfway still stops both and removes the lock file.
    ~BarePair() { stop(); }
    void stop() {
        if (wm) (void)wm->kill();
        if (xvfb && xvfb->kill().ok()) vesk_runtime::xserver::remove_server_files(name, xvfb->pid);
        wm.reset();
        xvfb.reset();
    }
};

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::guarded([&] {
        const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

        BarePair bare;
        std::optional<vesk_runtime::Display> display;
        Pair runtime_pair = alternate(
            rounds,
            [&] {
                auto created = vesk_runtime::Display::create("d-bench", free_display(), 1280, 800, 24);
                if (!created.ok()) die("display creation failed: " + created.error().text());
                display.emplace(std::move(*created));
            },
            [&] { bare.start(); },
            [&] {
                if (display) (void)display->destroy();
                display.reset();
                bare.stop();
            });
        report("display ready for windows", "Display::create", "Xvfb until it answers + openbox WM check",
               runtime_pair);

        // The tool call, on a daemon whose desktop is a private Xvfb.
        auto desktop = vesk_testing::XServer::start({.width = 640, .height = 480, .depth = 24, .window_manager = false,
                                                     .extra_args = {}});
        vesk_testing::DaemonProcess daemon({.desktop_display = desktop->display(), .extra_env = {}});
        vesk_testing::LineClient client(daemon.socket_path());
        if (!client.connected()) die("cannot connect to the daemon: " + client.failure());
        std::string created_id;
        Pair tool_pair = alternate(
            rounds,
            [&] {
                const nlohmann::json created = client.call_tool("vesk_display_create", {{"preview", false}});
                if (!created.contains("display_id")) die("vesk_display_create failed: " + created.dump());
                created_id = created["display_id"];
            },
            [&] { bare.start(); },
            [&] {
                if (!created_id.empty()) {
                    const nlohmann::json gone = client.call_tool("vesk_display_destroy", {{"display_id", created_id}});
                    if (!gone.contains("success")) die("vesk_display_destroy failed: " + gone.dump());
                }
                created_id.clear();
                bare.stop();
            });
        report("display ready for windows, as a tool call", "vesk_display_create (with its VNC server)",
               "Xvfb until it answers + openbox WM check", tool_pair);
        if (daemon.terminate() != 0) die("the daemon did not stop cleanly: " + daemon.stderr_text());
        return 0;
    });
}
