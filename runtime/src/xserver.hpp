// The virtual X server of a created display, and the wait until an X server
// accepts client connections.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/src/error.hpp"
#include "core/src/x11.hpp"
#include "runtime/src/process.hpp"

namespace vesk_runtime::xserver {

// Number of connection attempts and the pause after each failed one.
inline constexpr int kConnectAttempts = 50;
inline constexpr int kConnectPauseMs = 50;

// Waits until an X server accepts a client and answers one round trip on
// `display`: gives up only once kConnectAttempts attempts have failed and
// kConnectAttempts * kConnectPauseMs have been spent waiting after them (an
// attempt follows at once when the display's socket appears or the server
// ends, else kConnectPauseMs after the last one).
// DisplayUnavailable "X server did not accept connections on {display}"
// when none does.
//
// With `server`, the answering server must be that process (checked through
// the peer credentials of the connection): a server of someone else on the
// same name does not count, and once `server` has exited the wait fails at
// once with DisplayUnavailable "display {display} is already in use by
// another X server" (or, when nothing answers, "X server exited before
// accepting connections on {display}"). `on_listening`, when given, is
// called once as soon as `server` listens on the display's local socket,
// which comes well before it serves connections.
vesk_core::Status wait_for_xconnect(std::string_view display, process::ManagedProcess* server = nullptr,
                                    const std::function<void()>& on_listening = {});

// The process id of the X server at the other end of a local connection;
// nothing for a connection that does not report one (TCP).
std::optional<pid_t> server_pid(const vesk_core::x11::Connection& conn);

// Whether a failed start means that another X server holds the display
// number (our Xvfb exited, or someone else answers on the name): a caller
// may try the next number.
bool display_number_taken(const vesk_core::VeskError& error);

// Removes the lock file and the socket that an X server killed with SIGKILL
// leaves behind for `display` (":N"), when the lock still names `pid`.
// Servers started by XvfbBackend::start have this done once they are reaped.
void remove_server_files(std::string_view display, std::uint32_t pid);

class XvfbBackend {
public:
    // Starts "Xvfb <display> -screen 0 WxHxD -auth <auth_file> -noreset" and
    // waits until that very server accepts connections; the process is
    // killed on failure. The cookie of the file must be listed for the
    // display (xauth::DisplayAuthority) so that the wait can connect.
    // `on_listening` runs once the server listens on its local socket,
    // before it is ready (see wait_for_xconnect); clients started then
    // wait in their connection until the server serves them.
    static vesk_core::Result<process::ManagedProcess> start(std::string_view display, std::uint32_t width,
                                                            std::uint32_t height, std::uint32_t depth,
                                                            const std::string& auth_file,
                                                            const std::function<void()>& on_listening = {});
};

}  // namespace vesk_runtime::xserver
