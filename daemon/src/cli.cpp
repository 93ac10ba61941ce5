#include "daemon/src/cli.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "daemon/src/bridge.hpp"
#include "daemon/src/peer.hpp"
#include "daemon/src/pid_file.hpp"
#include "daemon/src/process_exit.hpp"
#include "daemon/src/serve.hpp"
#include "daemon/src/socket_path.hpp"
#include "core/src/unique_fd.hpp"

namespace vesk_daemon {

int run_status(const std::string& socket) {
    // A file at the path proves nothing: a daemon that was killed leaves its
    // socket behind. Only a daemon of this user that accepts the connection
    // runs; a link planted at the path, or another user's listener, does not.
    bool running = static_cast<bool>(connect_own_daemon(socket));
    std::puts(running ? "running" : "stopped");
    return running ? kExitOk : kExitFailure;
}

namespace {

int not_running() {
    std::fputs("daemon not running\n", stderr);
    return kExitFailure;
}

// Whether the connection to the listening daemon was cut: the daemon (and
// with it its listening socket) is gone.
bool connection_cut(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

}  // namespace

int run_stop(const std::string& socket) {
    const std::string pid_file = pid_path(socket);
    // Either file may have been planted by another user where everyone may
    // write (/tmp): only this user's own pid file and socket count, and the
    // pid file alone names any process. Only the process of this user that
    // listens on the socket, and is the one the file names, is signalled.
    auto pid = read_own_pid_file(pid_file);
    if (!pid) return not_running();
    struct stat socket_file {};
    vesk_core::UniqueFd conn = connect_own_daemon(socket, &socket_file);
    if (!conn || server::peer_pid(conn.get()) != *pid) return not_running();
    // The pidfd keeps naming this process even if it ends now; a connection
    // still standing after it was opened shows it was the daemon.
    vesk_core::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0u)));
    if (!pidfd || connection_cut(conn.get())) return not_running();
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0u) != 0) return not_running();

    // The daemon removes both files itself as it stops; of those still
    // there, only the ones of this daemon go.
    remove_pid_file_if_ours(pid_file, *pid);
    struct stat now {};
    if (::lstat(socket.c_str(), &now) == 0 && now.st_dev == socket_file.st_dev &&
        now.st_ino == socket_file.st_ino)
        remove_stale_socket(socket);
    std::printf("stopped daemon %d\n", static_cast<int>(*pid));
    return kExitOk;
}

int run_cli(std::vector<std::string> args) {
    auto socket = resolve_socket_path(args);
    if (!socket) exit_with_error(kExitFailure, "error: --socket requires a value");
    const std::string command = args.size() > 1 ? args[1] : "mcp";
    if (command == "-h" || command == "--help") {
        std::puts(kUsage);
        return kExitOk;
    }
    if (command == "mcp") return run_mcp(*socket);
    if (command == "serve") return run_serve(*socket);
    if (command == "stop") return run_stop(*socket);
    if (command == "status") return run_status(*socket);
    std::fprintf(stderr, "%s\n", kUsage);
    return kExitFailure;
}

}  // namespace vesk_daemon
