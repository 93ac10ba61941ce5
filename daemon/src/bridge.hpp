// The `mcp` command: a byte relay between standard input and output and
// the daemon's socket, starting the daemon when none answers.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/src/unique_fd.hpp"

namespace vesk_daemon {

// Connects (four attempts 250 ms apart), else starts the daemon detached
// and connects to whichever daemon then answers on the socket (several
// bridges may start one at the same moment; one daemon wins the path). A
// listener that runs as neither this user nor root gets nothing: the bridge
// names the path and the listener's uid on standard error and returns 1.
// Otherwise it copies standard input to the socket and the socket to
// standard output; when input ends the socket's sending side is shut down
// and the answers still on their way are copied before it returns 0.
int run_mcp(const std::string& socket);

// Starts `<this executable> serve --socket <socket>` through `setsid -f`
// (directly, in a new session, when that fails) with all three standard
// streams on /dev/null, and tries to connect every 100 ms for up to five
// seconds; returns the connection, or ends the process with "daemon failed
// to start" and status 1 when no daemon ever answers.
vesk_core::UniqueFd spawn_daemon_detached(const std::string& socket);

// Copies bytes from one descriptor to another through an 8192-byte buffer
// until end of input or a failed read or write.
void forward(int from, int to);

// A connected Unix stream socket; an empty handle (errno set) on failure.
vesk_core::UniqueFd connect_unix(const std::string& path);

// A connection to a daemon of this user at `socket`, for the commands that
// act on the daemon (status, stop, the running check of serve): the file at
// the path must itself be a socket (a symbolic link is not followed) owned by
// this user, and the process listening on it must run as this user. An empty
// handle otherwise. `file`, when given, receives the status of the socket
// file that was connected to.
vesk_core::UniqueFd connect_own_daemon(const std::string& socket, struct stat* file = nullptr);

}  // namespace vesk_daemon
