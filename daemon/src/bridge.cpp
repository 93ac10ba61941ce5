#include "daemon/src/bridge.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/src/spawn.hpp"
#include "daemon/src/peer.hpp"
#include "daemon/src/process_exit.hpp"

namespace vesk_daemon {
namespace {

using namespace std::chrono_literals;

constexpr int kConnectAttempts = 4;
constexpr auto kConnectPause = 250ms;
constexpr int kSocketChecks = 50;
constexpr auto kSocketCheckPause = 100ms;

// Waits for a child, retrying interrupted waits; its status, or -1.
int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string executable_path() {
    std::array<char, PATH_MAX> buf{};
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n < 0) exit_with_error(kExitInternal, "current exe: " + vesk_core::os_error_text(errno));
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

vesk_core::UniqueFd connect_unix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = path.empty() ? ENOENT : ENAMETOOLONG;
        return {};
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    vesk_core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINTR) return {};
    }
    return fd;
}

vesk_core::UniqueFd connect_own_daemon(const std::string& socket, struct stat* file) {
    // The connection goes through the descriptor of the very file that was
    // checked, so the path cannot be switched to another socket in between.
    vesk_core::UniqueFd node(::open(socket.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!node || ::fstat(node.get(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return {};
    vesk_core::UniqueFd conn = connect_unix("/proc/self/fd/" + std::to_string(node.get()));
    if (!conn || server::peer_uid(conn.get()) != ::geteuid()) return {};
    if (file) *file = st;
    return conn;
}

void forward(int from, int to) {
    std::array<char, 8192> buf{};
    while (true) {
        ssize_t n = ::read(from, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (!write_all(to, buf.data(), static_cast<std::size_t>(n))) return;
    }
}

vesk_core::UniqueFd spawn_daemon_detached(const std::string& socket) {
    const std::string exe = executable_path();
    using vesk_core::Stdio;
    // The daemon outlives this bridge: it must not get the death signal
    // that children of ours get.
    vesk_core::SpawnRequest detached{.argv = {"setsid", "-f", exe, "serve", "--socket", socket}, .env = {},
                                     .in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null,
                                     .outlive_parent = true};
    auto setsid = vesk_core::spawn_process(detached);
    int status = setsid ? wait_child(*setsid) : -1;
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // No setsid: start the daemon ourselves, still in a session of its
        // own, and reap it should it end while this bridge still runs.
        vesk_core::SpawnRequest direct{.argv = {exe, "serve", "--socket", socket}, .env = {},
                                       .in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null,
                                       .new_session = true, .outlive_parent = true};
        auto daemon = vesk_core::spawn_process(direct);
        if (!daemon) exit_with_error(kExitInternal, "spawn daemon: " + daemon.error().detail());
        std::thread([pid = *daemon] { wait_child(pid); }).detach();
    }
    // A file at the path is not enough: a socket left by a daemon that died
    // stays there until the new daemon replaces it.
    for (int i = 0; i < kSocketChecks; ++i) {
        std::this_thread::sleep_for(kSocketCheckPause);
        if (vesk_core::UniqueFd conn = connect_unix(socket)) return conn;
    }
    exit_with_error(kExitFailure, "daemon failed to start");
}

int run_mcp(const std::string& socket) {
    vesk_core::UniqueFd conn;
    for (int i = 0; i < kConnectAttempts && !conn; ++i) {
        conn = connect_unix(socket);
        if (!conn) std::this_thread::sleep_for(kConnectPause);
    }
    // The socket file is left alone: the daemon replaces a stale one while
    // it holds the path's lock. Removing it here could unlink the socket of
    // a daemon that another bridge started a moment ago.
    if (!conn) conn = spawn_daemon_detached(socket);
    // Whoever listens at the path would read the agent's requests and answer
    // in the daemon's name: only a daemon of this user, or of root, is used.
    const auto uid = server::peer_uid(conn.get());
    if (!uid || (*uid != ::geteuid() && *uid != 0))
        exit_with_error(kExitFailure, "not relaying to " + socket + ": it is served by uid " +
                                          (uid ? std::to_string(*uid) : std::string("unknown")) +
                                          ", neither this user nor root");
    const int fd = conn.get();
    std::thread answers([fd] { forward(fd, STDOUT_FILENO); });
    forward(STDIN_FILENO, fd);
    ::shutdown(fd, SHUT_WR);
    answers.join();
    return kExitOk;
}

}  // namespace vesk_daemon
