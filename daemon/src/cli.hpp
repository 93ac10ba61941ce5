// The command line: `vesk-run [serve|mcp|stop|status] [--socket PATH]`.
#pragma once

#include <string>
#include <vector>

namespace vesk_daemon {

inline constexpr const char* kUsage = "Usage: vesk-run [serve|mcp|stop|status] [--socket PATH]";

// Runs the command named by the arguments (program name first) and returns
// the exit status; a few failures end the process directly.
int run_cli(std::vector<std::string> args);

// `status`: "running" (0) when a daemon accepts a connection on the socket,
// else "stopped" (1), on standard output.
int run_status(const std::string& socket);

// `stop`: sends SIGTERM to the daemon, only when the process listening on
// the socket is the one the pid file names; removes the pid file and the
// socket while they are still that daemon's, and prints "stopped daemon
// <pid>" (0). Otherwise "daemon not running" on standard error (1), and
// nothing is signalled or removed.
int run_stop(const std::string& socket);

}  // namespace vesk_daemon
