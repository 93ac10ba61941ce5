// Where the daemon's socket, pid file and private directory live.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk_daemon {

// An environment variable's value when it is set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> utf8_env(const char* name);

// Takes "--socket PATH" (its first occurrence) out of the argument list and
// returns PATH; otherwise VESK_SOCKET_PATH, else XDG_RUNTIME_DIR (or /tmp)
// joined with "vesk-run.sock". None when "--socket" is the last argument.
std::optional<std::string> resolve_socket_path(std::vector<std::string>& args, const EnvLookup& env = utf8_env);

// The socket path with the extension of its last component replaced by (or
// extended with) "pid"; unchanged when it has no last component.
std::string pid_path(const std::string& socket);

// The daemon's private directory (X authority files, VNC passwords): the
// socket path with the extension "auth" in the same way; empty when the
// socket path has no last component.
std::string private_dir_path(const std::string& socket);

// Removes the file at the path only when it is a socket (a regular file
// named by mistake is never deleted); failures are ignored.
void remove_stale_socket(const std::string& path);

}  // namespace vesk_daemon
