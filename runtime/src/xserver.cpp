#include "runtime/src/xserver.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <xcb/xcb.h>

#include <algorithm>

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

namespace {

// Wakes the connection wait when something happens that can make a server
// answer: the socket of the display appears in the X socket directory (or
// the directory itself appears), or the server process ends. Without these
// means (another form of display name, no inotify, no pidfd) the wait
// falls back to its pauses.
class ServerWatch {
public:
    ServerWatch(std::string_view display, const process::ManagedProcess* server) {
        // The local socket of ":N" or ":N.S" is /tmp/.X11-unix/XN.
        if (display.size() >= 2 && display[0] == ':') {
            std::string_view number = display.substr(1, display.find('.') == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : display.find('.') - 1);
            if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos)
                socket_name_ = "X" + std::string(number);
        }
        if (!socket_name_.empty()) {
            inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            if (inotify_ >= 0) {
                // Watched before it is looked for, so that no creation falls
                // in between; the first X server of the machine makes it.
                tmp_ = inotify_add_watch(inotify_, "/tmp", IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
                dir_ = inotify_add_watch(inotify_, kSocketDir, IN_CREATE | IN_MOVED_TO);
                if (dir_ >= 0 && tmp_ >= 0) {
                    inotify_rm_watch(inotify_, tmp_);
                    tmp_ = -1;
                }
            }
        }
        if (server) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(server->pid), 0));
    }
    ~ServerWatch() {
        if (inotify_ >= 0) ::close(inotify_);
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // Waits for one of the events, or `limit` at most; true when woken by
    // one (and not just by other files coming and going).
    bool wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pollfd fds[2];
            nfds_t n = 0;
            if (inotify_ >= 0) fds[n++] = {inotify_, POLLIN, 0};
            if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (n == 0) {
                std::this_thread::sleep_for(left);
                return false;
            }
            if (::poll(fds, n, static_cast<int>(left.count())) <= 0) return false;
            if (pidfd_ >= 0 && (fds[n - 1].revents & POLLIN)) return true;
            if (relevant_news()) return true;
        }
    }

private:
    static constexpr const char* kSocketDir = "/tmp/.X11-unix";

    // Reads the pending inotify events: whether the display's socket or the
    // socket directory appeared.
    bool relevant_news() {
        bool news = false;
        alignas(inotify_event) char buf[4096];
        ssize_t got;
        while ((got = ::read(inotify_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                const std::string_view name = e->len ? std::string_view(e->name) : std::string_view();
                if (e->wd == dir_ && dir_ >= 0 && name == socket_name_) news = true;
                if (e->wd == tmp_ && tmp_ >= 0 && name == ".X11-unix") news = true;
                p += sizeof(inotify_event) + e->len;
            }
        }
        if (dir_ < 0 && news) dir_ = inotify_add_watch(inotify_, kSocketDir, IN_CREATE | IN_MOVED_TO);
        return news;
    }

    std::string socket_name_;
    int inotify_ = -1;
    int dir_ = -1;
    int tmp_ = -1;
    int pidfd_ = -1;
};

}  // namespace

vesk_core::Status wait_for_xconnect(std::string_view display, process::ManagedProcess* server) {
    // A server makes its sockets early in its start-up and serves the
    // connections waiting on them once it is ready, so a connection attempt
    // blocks until then. An attempt that finds no socket yet is repeated as
    // soon as a socket appears or the server ends; without such news the
    // next attempt comes kConnectPauseMs later. After a wake-up the attempts
    // come 1, 2, 4 ... ms apart for a while, as a socket file exists a moment
    // before anything listens on it.
    using std::chrono::milliseconds;
    ServerWatch watch(display, server);
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(kConnectAttempts * kConnectPauseMs);
    const milliseconds idle_pause(kConnectPauseMs);
    milliseconds pause = idle_pause;
    bool foreign = false;
    for (;;) {
        // An X server that found the display taken exits at once; there is
        // no point in waiting for it any longer.
        if (server && server->exited()) {
            // It may have ended before any attempt reached the other server:
            // ask once more whether someone answers on the name.
            if (foreign || vesk_core::x11::open_connection(display).ok()) return in_use(display);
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
        const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (watch.wait(std::min(pause, left)))
            pause = milliseconds(1);
        else if (pause < idle_pause)
            pause = std::min(pause * 2, idle_pause);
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
