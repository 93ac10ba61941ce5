#include "daemon/src/peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "daemon/src/file_io.hpp"
#include "core/src/utf8.hpp"

namespace vesk_daemon::server {

std::optional<std::string> client_name_of_process(std::string_view process_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNames{{
        {"claude", "Claude"},
        {"claude-code", "Claude"},
        {"codex", "Codex"},
        {"opencode", "OpenCode"},
        {"kimi", "Kimi"},
        {"kimi-code", "Kimi"},
        {"qwen", "Qwen"},
        {"pi", "Pi"},
    }};
    for (const auto& [process, client] : kNames)
        if (process == process_name) return std::string(client);
    return std::nullopt;
}

std::optional<std::string> peer_name(int socket_fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
    auto comm = read_whole_file("/proc/" + std::to_string(cred.pid) + "/comm");
    if (!comm || !vesk_core::utf8::is_valid(*comm)) return std::nullopt;
    return client_name_of_process(vesk_core::utf8::trim_white_space(*comm));
}

std::optional<std::string> refused_peer(int socket_fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return "refused a connection: no peer credentials";
    if (cred.uid == ::geteuid() || cred.uid == 0) return std::nullopt;
    return "refused a connection of uid " + std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) + ")";
}

std::optional<pid_t> peer_pid(int socket_fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
    return cred.pid;
}

}  // namespace vesk_daemon::server
