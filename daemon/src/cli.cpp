#include "daemon/src/cli.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/src/spawn.hpp"
#include "daemon/src/bridge.hpp"
#include "daemon/src/file_io.hpp"
#include "daemon/src/pid_file.hpp"
#include "daemon/src/process_exit.hpp"
#include "daemon/src/serve.hpp"
#include "daemon/src/socket_path.hpp"

namespace vesk_daemon {

int run_status(const std::string& socket) {
    struct stat st {};
    bool running = ::stat(socket.c_str(), &st) == 0;
    std::puts(running ? "running" : "stopped");
    return running ? kExitOk : kExitFailure;
}

int run_stop(const std::string& socket) {
    const std::string pid_file = pid_path(socket);
    auto text = read_whole_file(pid_file);
    auto pid = text ? parse_pid_text(*text) : std::nullopt;
    if (!pid) {
        std::fputs("daemon not running\n", stderr);
        return kExitFailure;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    auto kill = vesk_core::spawn_process({.argv = {"kill", "-TERM", std::to_string(*pid)}, .env = {}});
    if (kill) {
        while (::waitpid(*kill, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::unlink(pid_file.c_str());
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
