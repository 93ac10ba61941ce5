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

namespace vesk_runtime::xserver {
namespace {

using vesk_core::VeskError;

constexpr std::string_view kInUse = " is already in use by another X server";
constexpr std::string_view kExitedEarly = "X server exited before accepting connections on ";

VeskError in_use(std::string_view display) {
    return VeskError::display_unavailable("display " + std::string(display) + std::string(kInUse));
}

}  // namespace

std::optional<pid_t> server_pid(const vesk_core::x11::Connection& conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(xcb_get_file_descriptor(conn.get()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
        return std::nullopt;
    return cred.pid;
}

vesk_core::Status wait_for_xconnect(std::string_view display, process::ManagedProcess* server) {
    bool foreign = false;
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        // An X server that found the display taken exits at once; there is
        // no point in waiting for it any longer.
        if (server && server->exited()) {
            if (foreign) return in_use(display);
            return VeskError::display_unavailable(std::string(kExitedEarly) + std::string(display));
        }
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
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPauseMs));
    }
    if (foreign) return in_use(display);
    return VeskError::display_unavailable("X server did not accept connections on " + std::string(display));
}

vesk_core::Result<process::ManagedProcess> XvfbBackend::start(std::string_view display, std::uint32_t width,
                                                              std::uint32_t height, std::uint32_t depth) {
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::string name(display);
    auto xvfb = process::ManagedProcess::spawn("Xvfb", {name, "-screen", "0", geometry, "-ac", "-noreset"},
                                               {{"DISPLAY", name}});
    if (!xvfb.ok()) return xvfb.take_error();
    // However the server ends (killed, dropped, or on its own), the lock file
    // and socket it leaves behind go with it.
    xvfb->after_exit([name, pid = xvfb->pid] { remove_server_files(name, pid); });
    auto ready = wait_for_xconnect(display, &*xvfb);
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
