// The `mcp` command: a byte relay between standard input and output and
// the daemon's socket, starting the daemon when none answers.
#pragma once

#include <string>

#include "daemon/src/unique_fd.hpp"

namespace vesk_daemon {

// Connects (four attempts 250 ms apart), else removes a stale socket, starts
// the daemon detached and connects once more (status 101 "connect daemon:
// ..." when that fails). Then copies standard input to the socket and the
// socket to standard output; when input ends the socket's sending side is
// shut down and the answers still on their way are copied before it
// returns 0.
int run_mcp(const std::string& socket);

// Starts `<this executable> serve --socket <socket>` through `setsid -f`
// (directly, in a new session, when that fails) with all three standard
// streams on /dev/null, and waits up to five seconds for the socket file;
// "daemon failed to start" and status 1 when it never appears.
void spawn_daemon_detached(const std::string& socket);

// Copies bytes from one descriptor to another through an 8192-byte buffer
// until end of input or a failed read or write.
void forward(int from, int to);

// A connected Unix stream socket; an empty handle (errno set) on failure.
UniqueFd connect_unix(const std::string& path);

}  // namespace vesk_daemon
