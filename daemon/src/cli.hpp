// The command line: `vesk-run [serve|mcp|stop|status] [--socket PATH]`.
#pragma once

#include <string>
#include <vector>

namespace vesk_daemon {

inline constexpr const char* kUsage = "Usage: vesk-run [serve|mcp|stop|status] [--socket PATH]";

// Runs the command named by the arguments (program name first) and returns
// the exit status; a few failures end the process directly.
int run_cli(std::vector<std::string> args);

// `status`: "running" (0) when a daemon of this user accepts a connection
// on the socket (see connect_own_daemon), else "stopped" (1), on standard
// output.
int run_status(const std::string& socket);

// `stop`: sends SIGTERM to the daemon, only when the pid file is this user's
// own regular file (see read_own_pid_file), the socket and the process
// listening on it are this user's (see connect_own_daemon), and that process
// is the one the pid file names; removes the pid file and the socket while
// they are still that daemon's, and prints "stopped daemon <pid>" (0).
// Otherwise "daemon not running" on standard error (1), and nothing is
// signalled or removed.
int run_stop(const std::string& socket);

}  // namespace vesk_daemon
