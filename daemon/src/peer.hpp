// The name of the agent program at the other end of a connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk_daemon::server {

// The client name of a process name as /proc/PID/comm gives it (trimmed):
// "claude" and "claude-code" are "Claude", "codex" "Codex", "opencode"
// "OpenCode", "kimi" and "kimi-code" "Kimi", "qwen" "Qwen", "pi" "Pi";
// anything else has none.
std::optional<std::string> client_name_of_process(std::string_view process_name);

// The client name of the process connected to the socket, from its peer
// credentials and /proc/PID/comm; none when either cannot be read.
std::optional<std::string> peer_name(int socket_fd);

}  // namespace vesk_daemon::server
