// The command line: `vesk-run [serve|mcp|stop|status] [--socket PATH]`.
#pragma once

#include <string>
#include <vector>

namespace vesk_daemon {

inline constexpr const char* kUsage = "Usage: vesk-run [serve|mcp|stop|status] [--socket PATH]";

// Runs the command named by the arguments (program name first) and returns
// the exit status; a few failures end the process directly.
int run_cli(std::vector<std::string> args);

// `status`: "running" (0) when a file exists at the socket path (links
// followed), else "stopped" (1), on standard output.
int run_status(const std::string& socket);

// `stop`: sends SIGTERM to the pid of the pid file through `kill`, removes
// the pid file and the socket, and prints "stopped daemon <pid>" (0);
// "daemon not running" on standard error (1) without a usable pid.
int run_stop(const std::string& socket);

}  // namespace vesk_daemon
