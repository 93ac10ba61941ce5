#include "daemon/src/server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "core/src/spawn.hpp"
#include "daemon/src/bridge.hpp"
#include "daemon/src/connection.hpp"
#include "daemon/src/peer.hpp"
#include "daemon/src/socket_path.hpp"
#include "core/src/unique_fd.hpp"
#include "preview/src/panel.hpp"
#include "runtime/src/clipboard.hpp"

namespace vesk_daemon::server {
namespace {

using vesk_core::Status;
using vesk_core::VeskError;

VeskError bind_error(int err) { return VeskError::invalid_argument("cannot bind socket: " + vesk_core::os_error_text(err)); }

// Accept failures that say nothing about the listener: the peer gave up,
// or a signal interrupted the call.
bool retry_at_once(int err) { return err == EINTR || err == ECONNABORTED || err == EAGAIN || err == EWOULDBLOCK; }
// Resource shortages that pass once descriptors or memory are freed.
bool retry_after_pause(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }
constexpr std::chrono::milliseconds kResourcePause{100};

}  // namespace

std::shared_ptr<handlers::DaemonState> new_daemon_state(std::shared_ptr<vesk_runtime::Runtime> runtime) {
    auto state = std::make_shared<handlers::DaemonState>();
    state->runtime = std::move(runtime);
    state->displays = std::make_shared<handlers::RwLocked<handlers::DisplayMap>>();
    state->drivers = std::make_shared<handlers::RwLocked<handlers::DriverMap>>();
    state->vnc = std::make_shared<vnc::VncRegistry>();
    state->preview = vesk_preview::panel::PreviewPanel::create();
    state->zoom = std::make_shared<handlers::Locked<handlers::ZoomMap>>();
    return state;
}

DaemonServer::DaemonServer(std::shared_ptr<vesk_runtime::Runtime> runtime, std::string socket_path)
    : DaemonServer(new_daemon_state(std::move(runtime)), std::move(socket_path)) {}

DaemonServer::DaemonServer(std::shared_ptr<handlers::DaemonState> state, std::string socket_path)
    : socket_path_(std::move(socket_path)), state_(std::move(state)) {}

Status DaemonServer::run(int stop_fd) {
    // A socket that still answers is another listener's (serve refuses to
    // start beside a daemon of its own user): it is never taken over, so
    // another user's daemon is not cut off from its clients. Only a socket
    // that nobody serves is removed; a link at the path is left alone, and
    // the bind below fails on it.
    struct stat existing {};
    if (::lstat(socket_path_.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        if (vesk_core::UniqueFd live = connect_unix(socket_path_)) {
            const auto uid = peer_uid(live.get());
            return VeskError::invalid_argument("cannot bind socket: " + socket_path_ + " is served by uid " +
                                               (uid ? std::to_string(*uid) : std::string("unknown")));
        }
        remove_stale_socket(socket_path_);
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is never cut short: one that does not fit fails the bind.
    if (socket_path_.size() >= sizeof addr.sun_path) return bind_error(ENAMETOOLONG);
    if (socket_path_.empty() || socket_path_.find('\0') != std::string::npos) return bind_error(ENOENT);
    std::memcpy(addr.sun_path, socket_path_.data(), socket_path_.size());

    vesk_core::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return bind_error(errno);
    // The socket file is made for the daemon's user alone (0600), whatever
    // the file-creation mask the daemon was started with.
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bind_errno = errno;
    ::umask(mask);
    if (bound != 0) return bind_error(bind_errno);
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0) bound_ = std::make_pair(st.st_dev, st.st_ino);
    if (::listen(listener.get(), SOMAXCONN) != 0) return bind_error(errno);

    // One standard-error line per run of resource failures, not one per retry.
    bool short_of_resources = false;
    while (true) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOMEM) {
                std::this_thread::sleep_for(kResourcePause);
                continue;
            }
            return VeskError::invalid_argument("accept failed: " + vesk_core::os_error_text(errno));
        }
        if (stop_fd >= 0 && fds[1].revents != 0) return {};
        if (fds[0].revents == 0) continue;

        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (retry_at_once(err)) continue;
            if (retry_after_pause(err)) {
                if (!short_of_resources)
                    std::fprintf(stderr, "accept failed, retrying: %s\n", vesk_core::os_error_text(err).c_str());
                short_of_resources = true;
                std::this_thread::sleep_for(kResourcePause);
                continue;
            }
            return VeskError::invalid_argument("accept failed: " + vesk_core::os_error_text(err));
        }
        short_of_resources = false;
        vesk_core::UniqueFd stream(fd);
        if (auto refused = refused_peer(stream.get())) {
            std::fprintf(stderr, "%s\n", refused->c_str());
            continue;
        }
        start_connection(std::move(stream), state_);
    }
}

void DaemonServer::shutdown(std::chrono::milliseconds drain_bound) {
    handlers::DaemonState& state = *state_;
    // A call that is wedged keeps what it holds; the serve command kills
    // every process still owned after this.
    if (!state.lifecycle->close_and_drain(drain_bound))
        std::fputs("shutdown: work in progress did not end in time\n", stderr);
    std::unique_lock displays_guard(state.displays->lock);
    handlers::DisplayMap taken;
    taken.swap(state.displays->value);
    for (auto& [id, locked] : taken) {
        state.preview->close(id);
        std::lock_guard guard(locked->mutex);
        vesk_runtime::Display& display = locked->display;
        // Applications die on every display, attached ones included, and are
        // reaped here rather than left to the release of the record.
        auto apps = display.apps.take_all();
        vesk_runtime::process::ManagedProcess::kill_all(apps);
        // A created display then loses its window manager and X server; an
        // attached one is refused and keeps its X server.
        (void)display.destroy();
    }
    taken.clear();
    {
        std::unique_lock guard(state.drivers->lock);
        state.drivers->value.clear();
    }
    {
        std::lock_guard guard(state.zoom->mutex);
        state.zoom->value.clear();
    }
    state.runtime->clipboard->stop_all();
    state.vnc->stop_all();
    // What dropping the state would do: the panel's remaining cells, its
    // container and its own thread stop.
    state.preview->shutdown();
}

void DaemonServer::remove_socket_file() const {
    if (!bound_) return;
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) != 0) return;
    if (st.st_dev == bound_->first && st.st_ino == bound_->second) ::unlink(socket_path_.c_str());
}

}  // namespace vesk_daemon::server
