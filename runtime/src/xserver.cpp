#include "runtime/src/xserver.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/src/x11.hpp"
#include "runtime/src/server_watch.hpp"

namespace vesk_runtime::xserver {
namespace {

using vesk_core::VeskError;

constexpr std::string_view kInUse = " is already in use by another X server";
// How many times a socket that is bound but not listened on is asked again,
// 0.2 ms apart, before a connection attempt.
constexpr int kBoundChecks = 25;
constexpr std::string_view kExitedEarly = "X server exited before accepting connections on ";

VeskError in_use(std::string_view display) {
    return VeskError::display_unavailable("display " + std::string(display) + std::string(kInUse));
}

// Whether `server` listens on its display's socket. Asked before each
// connection attempt, which would wait for a listening server until it is
// ready. A server binds its socket a moment before it listens on it: a
// socket that is only bound is asked again for a little while.
bool tell_listening(const ServerWatch& watch, const process::ManagedProcess& server) {
    using Listener = ServerWatch::Listener;
    const auto pid = static_cast<pid_t>(server.pid);
    Listener who = watch.listener(pid);
    for (int i = 0; who == Listener::Bound && i < kBoundChecks && !server.exited(); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        who = watch.listener(pid);
    }
    return who == Listener::Pid;
}

}  // namespace

std::optional<pid_t> server_pid(const vesk_core::x11::Connection& conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(xcb_get_file_descriptor(conn.get()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
        return std::nullopt;
    return cred.pid;
}

vesk_core::Status wait_for_xconnect(std::string_view display, process::ManagedProcess* server,
                                    const std::function<void()>& on_listening) {
    // A server makes its sockets early in its start-up and serves the
    // connections waiting on them once it is ready, so a connection attempt
    // blocks until then. An attempt that finds no socket yet is repeated as
    // soon as a socket appears or the server ends; without such news the
    // next attempt comes kConnectPauseMs later. After a wake-up the attempts
    // come 1, 2, 4 ... ms apart for a while, as a socket file exists a moment
    // before anything listens on it.
    // Gives up once kConnectAttempts attempts have failed and, as measured,
    // kConnectAttempts * kConnectPauseMs have been spent waiting after them,
    // the attempts themselves not counted.
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    ServerWatch watch(display, server ? std::optional<pid_t>(static_cast<pid_t>(server->pid)) : std::nullopt);
    const Clock::duration budget = milliseconds(kConnectAttempts * kConnectPauseMs);
    Clock::duration waited{0};
    int attempts = 0;
    const milliseconds idle_pause(kConnectPauseMs);
    milliseconds pause = idle_pause;
    bool foreign = false;
    bool listening_told = !on_listening || !server;
    // An X server that found the display taken exits at once; there is no
    // point in waiting for it any longer.
    auto server_gone = [&]() -> std::optional<VeskError> {
        if (!server || !server->exited()) return std::nullopt;
        // It may have gone before the first attempt saw the other server.
        if (foreign || vesk_core::x11::open_connection(display).ok()) return in_use(display);
        return VeskError::display_unavailable(std::string(kExitedEarly) + std::string(display));
    };
    for (;;) {
        if (auto gone = server_gone()) return std::move(*gone);
        if (!listening_told && tell_listening(watch, *server)) {
            listening_told = true;
            on_listening();
        }
        ++attempts;
        auto conn = vesk_core::x11::open_connection(display);
        if (conn.ok()) {
            auto peer = server ? server_pid(*conn) : std::nullopt;
            if (!peer || static_cast<std::uint32_t>(*peer) == server->pid) {
                (void)conn->sync();
                return vesk_core::ok();
            }
            // Someone else's server answered on this name.
            foreign = true;
        }
        // The last pause ends no earlier than the budget; whole milliseconds
        // rounded up, so that it never falls short of it.
        const Clock::duration left = budget - waited;
        const milliseconds limit =
            left > Clock::duration::zero() ? std::min(pause, std::chrono::ceil<milliseconds>(left)) : pause;
        const auto before = Clock::now();
        const bool woken = watch.wait(limit);
        waited += Clock::now() - before;
        if (attempts >= kConnectAttempts && waited >= budget) break;
        if (woken)
            pause = milliseconds(1);
        else if (pause < idle_pause)
            pause = std::min(pause * 2, idle_pause);
    }
    if (auto gone = server_gone()) return std::move(*gone);
    if (foreign) return in_use(display);
    return VeskError::display_unavailable("X server did not accept connections on " + std::string(display));
}

vesk_core::Result<process::ManagedProcess> XvfbBackend::start(std::string_view display, std::uint32_t width,
                                                              std::uint32_t height, std::uint32_t depth,
                                                              const std::string& auth_file,
                                                              const std::function<void()>& on_listening) {
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::string name(display);
    // Access control stays on: only clients that present the cookie of
    // `auth_file` get in.
    auto xvfb = process::ManagedProcess::spawn("Xvfb", {name, "-screen", "0", geometry, "-auth", auth_file, "-noreset"},
                                               {{"DISPLAY", name}, {"XAUTHORITY", auth_file}});
    if (!xvfb.ok()) return xvfb.take_error();
    // However the server ends (killed, dropped, or on its own), the lock file
    // and socket it leaves behind go with it.
    xvfb->after_exit([name, pid = xvfb->pid] { remove_server_files(name, pid); });
    auto ready = wait_for_xconnect(display, &*xvfb, on_listening);
    if (ready.ok() && xvfb->exited())
        ready = VeskError::display_unavailable("X server on " + name + " exited after accepting connections");
    if (!ready.ok()) {
        (void)xvfb->kill();
        return ready.take_error();
    }
    return xvfb;
}

bool display_number_taken(const VeskError& error) {
    if (error.kind() != VeskError::Kind::DisplayUnavailable) return false;
    const std::string& detail = error.detail();
    return detail.ends_with(kInUse) || detail.starts_with(kExitedEarly);
}

void remove_server_files(std::string_view display, std::uint32_t pid) {
    if (display.size() < 2 || display[0] != ':') return;
    std::string number(display.substr(1));
    if (number.find_first_not_of("0123456789") != std::string::npos) return;
    std::string lock = "/tmp/.X" + number + "-lock";
    std::ifstream in(lock);
    std::uint64_t owner = 0;
    if (!(in >> owner) || owner != pid) return;
    ::unlink(lock.c_str());
    ::unlink(("/tmp/.X11-unix/X" + number).c_str());
}

}  // namespace vesk_runtime::xserver
