#include "daemon/src/peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "core/src/peer_credentials.hpp"
#include "state/src/processes.hpp"

namespace vesk_daemon::server {

using vesk_core::peer_credentials;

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
    const auto pid = peer_pid(socket_fd);
    if (!pid) return std::nullopt;
    const auto name = vesk_state::read_process_name(static_cast<std::uint32_t>(*pid));
    if (!name) return std::nullopt;
    return client_name_of_process(*name);
}

std::optional<std::string> refused_peer(int socket_fd) {
    const auto cred = peer_credentials(socket_fd);
    if (!cred) return "refused a connection: no peer credentials";
    if (cred->uid == ::geteuid() || cred->uid == 0) return std::nullopt;
    return "refused a connection of uid " + std::to_string(cred->uid) + " (pid " + std::to_string(cred->pid) + ")";
}

std::optional<pid_t> peer_pid(int socket_fd) {
    const auto cred = peer_credentials(socket_fd);
    if (!cred || cred->pid <= 0) return std::nullopt;
    return cred->pid;
}

std::optional<uid_t> peer_uid(int socket_fd) {
    const auto cred = peer_credentials(socket_fd);
    if (!cred) return std::nullopt;
    return cred->uid;
}

}  // namespace vesk_daemon::server
