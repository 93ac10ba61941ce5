// Who is at the other end of a connection: whether the daemon serves it,
// and the name of its agent program.
#pragma once

#include <sys/types.h>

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

// Only the daemon's own user and root may use the daemon: nothing for such
// a peer, else the log line of the refusal (the caller closes the socket).
std::optional<std::string> refused_peer(int socket_fd);

// The process id of the peer (for a connection to a listening socket, the
// process that listens); none when the socket does not report one.
std::optional<pid_t> peer_pid(int socket_fd);

// The user id of the peer, as the kernel recorded it when the peer made its
// end of the connection; none when the socket does not report one.
std::optional<uid_t> peer_uid(int socket_fd);

}  // namespace vesk_daemon::server
