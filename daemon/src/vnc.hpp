// The VNC servers of the created displays: one x11vnc per display name, on
// the first free TCP port from 5901 to 5999, reachable on loopback only and
// only with the server's password.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/src/error.hpp"
#include "core/src/unique_fd.hpp"
#include "daemon/src/vnc_password.hpp"
#include "runtime/src/process.hpp"

namespace vesk_daemon::vnc {

struct VncServer {
    // The port's claim among the registries of every daemon on this machine
    // (see pick_port); declared first so that it is let go of only after the
    // process has been killed.
    vesk_core::UniqueFd claim;
    // The server's password, removed once the process is gone.
    PasswordFile password;
    vesk_runtime::process::ManagedProcess process;
    std::uint16_t port = 0;
};

class VncRegistry {
public:
    static constexpr std::uint16_t kFirstPort = 5901;
    static constexpr std::uint16_t kLastPort = 5999;

    VncRegistry() = default;
    // A registry choosing its ports from [first, last] (tests).
    VncRegistry(std::uint16_t first, std::uint16_t last) : first_port_(first), last_port_(last) {}
    VncRegistry(const VncRegistry&) = delete;
    VncRegistry& operator=(const VncRegistry&) = delete;

    // The port of the display's server, starting x11vnc on a free port when
    // the display has none yet. The server asks every viewer for a new
    // random password, kept in a 0600 file of the private directory
    // (password_file_of). Writes "[vnc] spawning x11vnc -display {}
    // -rfbport {}" to standard error before starting it. Does not wait for
    // x11vnc to listen. InvalidArgument "no free RFB port in 5901-5999",
    // or SpawnFailed.
    vesk_core::Result<std::uint16_t> start(std::string_view display);
    // Kills and forgets the display's server; an unknown name does nothing.
    void stop(std::string_view display);
    // Kills and forgets every server.
    void stop_all();

    // The password file of the display's server, if it has one.
    std::optional<std::string> password_file_of(std::string_view display) const;
    // The port of the display's server, if it has one.
    std::optional<std::uint16_t> port_of(std::string_view display) const;

private:
    struct PickedPort {
        std::uint16_t port = 0;
        vesk_core::UniqueFd claim;  // invalid when claims cannot be made here
    };
    // The lowest port of the range that no registered server uses, that no
    // other registry on the machine has claimed, and that can be bound on
    // 127.0.0.1 (with SO_REUSEADDR, so a port whose last connection lingers
    // in TIME_WAIT counts as free); claimed for the caller. The bind test
    // alone leaves a window before x11vnc binds in which another daemon's
    // registry finds the same port free: the later of the two x11vnc then
    // finds it taken and exits (or listens on ::1 only). Caller holds mutex_.
    vesk_core::Result<PickedPort> pick_port() const;

    std::uint16_t first_port_ = kFirstPort;
    std::uint16_t last_port_ = kLastPort;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, VncServer> servers_;
};

}  // namespace vesk_daemon::vnc
