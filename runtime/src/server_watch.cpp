#include "runtime/src/server_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk_runtime::xserver {
namespace {

constexpr const char* kSocketDir = "/tmp/.X11-unix";

// Closing an inotify instance waits for the kernel to retire its watches,
// which takes tens of milliseconds on a busy machine. So instances are not
// closed: a watch removes its watches (which does not wait) and leaves its
// instance to the next one.
std::mutex idle_mutex;
std::vector<int> idle_instances;

int take_instance() {
    {
        std::lock_guard lock(idle_mutex);
        if (!idle_instances.empty()) {
            const int fd = idle_instances.back();
            idle_instances.pop_back();
            // Events of the previous user's watches (their removal) are
            // still queued.
            alignas(inotify_event) char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            return fd;
        }
    }
    return inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

void give_back(int fd, int watch_a, int watch_b) {
    if (watch_a >= 0) inotify_rm_watch(fd, watch_a);
    if (watch_b >= 0) inotify_rm_watch(fd, watch_b);
    std::lock_guard lock(idle_mutex);
    idle_instances.push_back(fd);
}

}  // namespace

ServerWatch::ServerWatch(std::string_view display, std::optional<pid_t> server) {
    // The local socket of ":N" or ":N.S" is /tmp/.X11-unix/XN.
    if (display.size() >= 2 && display[0] == ':') {
        const std::size_t dot = display.find('.');
        const std::string_view number = display.substr(1, dot == std::string_view::npos ? dot : dot - 1);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos)
            socket_name_ = "X" + std::string(number);
    }
    if (!socket_name_.empty()) {
        inotify_ = take_instance();
        if (inotify_ >= 0) {
            // Watched before anything is looked for, so that no creation
            // falls in between; the first X server of the machine makes the
            // directory, so /tmp is watched for it until it exists.
            tmp_ = inotify_add_watch(inotify_, "/tmp", IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
            dir_ = inotify_add_watch(inotify_, kSocketDir, IN_CREATE | IN_MOVED_TO);
            if (dir_ >= 0 && tmp_ >= 0) {
                inotify_rm_watch(inotify_, tmp_);
                tmp_ = -1;
            }
        }
    }
    if (server) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, *server, 0));
}

ServerWatch::~ServerWatch() {
    if (inotify_ >= 0) give_back(inotify_, dir_, tmp_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool ServerWatch::wait(std::chrono::milliseconds limit) {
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

ServerWatch::Listener ServerWatch::listener(pid_t pid) const {
    if (socket_name_.empty()) return Listener::Unknown;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = std::string(kSocketDir) + "/" + socket_name_;
    if (path.size() >= sizeof addr.sun_path) return Listener::Unknown;
    path.copy(addr.sun_path, path.size());
    // Non-blocking, so that a full backlog answers at once instead of
    // holding the caller.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Listener::Unknown;
    Listener who = Listener::Unknown;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
            who = cred.pid == pid ? Listener::Pid : Listener::OtherPid;
    } else if (errno == ECONNREFUSED) {
        who = Listener::Bound;
    }
    ::close(fd);
    return who;
}

// Reads the pending inotify events: whether the display's socket or the
// socket directory appeared.
bool ServerWatch::relevant_news() {
    bool news = false;
    alignas(inotify_event) char buf[4096];
    ssize_t got;
    while ((got = ::read(inotify_, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            const std::string_view name = e->len ? std::string_view(e->name) : std::string_view();
            if (dir_ >= 0 && e->wd == dir_ && name == socket_name_) news = true;
            if (tmp_ >= 0 && e->wd == tmp_ && name == ".X11-unix") news = true;
            p += sizeof(inotify_event) + e->len;
        }
    }
    if (dir_ < 0 && news) dir_ = inotify_add_watch(inotify_, kSocketDir, IN_CREATE | IN_MOVED_TO);
    return news;
}

}  // namespace vesk_runtime::xserver
