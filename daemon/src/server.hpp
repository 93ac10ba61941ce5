// The daemon server: the shared state, the listening socket and the accept
// loop, and the orderly shutdown.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/src/error.hpp"
#include "daemon/src/handlers/state.hpp"
#include "runtime/src/runtime.hpp"

namespace vesk_daemon::server {

// A state around the runtime with empty maps, an empty VNC registry and a
// new preview panel (whose thread starts here).
std::shared_ptr<handlers::DaemonState> new_daemon_state(std::shared_ptr<vesk_runtime::Runtime> runtime);

class DaemonServer {
public:
    DaemonServer(std::shared_ptr<vesk_runtime::Runtime> runtime, std::string socket_path);
    // A server around an existing state (tests).
    DaemonServer(std::shared_ptr<handlers::DaemonState> state, std::string socket_path);

    // Removes a stale socket at the path, binds the listener and serves every
    // accepted connection on a thread of its own. Returns success once
    // `stop_fd` (when given) becomes readable, and InvalidArgument "cannot
    // bind socket: ..." or "accept failed: ..." when the listener fails;
    // either way the listener is closed on return and open connections go on.
    vesk_core::Status run(int stop_fd = -1);

    // Stops every display (applications, window manager, X server; attached
    // displays keep their X server), empties the maps, stops the clipboard
    // threads and the VNC servers. First closes the lifecycle gate and waits
    // (at most `drain_bound`) for creations, destroys and clean-ups in
    // progress; then holds the display map's write lock throughout. Never
    // fails.
    void shutdown(std::chrono::milliseconds drain_bound = kDrainBound);

    // How long a shutdown waits for work in progress before it goes on.
    static constexpr std::chrono::milliseconds kDrainBound{10000};

    // Removes the socket file if it is still the socket this server bound
    // (a later daemon's socket at the same path is left alone).
    void remove_socket_file() const;

    const std::string& socket_path() const { return socket_path_; }
    const std::shared_ptr<handlers::DaemonState>& state() const { return state_; }

private:
    std::string socket_path_;
    std::shared_ptr<handlers::DaemonState> state_;
    // Device and inode of the socket file that run() bound.
    std::optional<std::pair<dev_t, ino_t>> bound_;
};

}  // namespace vesk_daemon::server
