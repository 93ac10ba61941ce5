// The `serve` command: the daemon in the foreground until SIGTERM.
#pragma once

#include <string>

namespace vesk_daemon {

// Writes the pid file, switches desktop accessibility on, builds the
// runtime and the server, and serves until SIGTERM; then stops every
// display, the clipboard threads and the VNC servers, removes the socket and
// the pid file (each only while it is still this daemon's) and returns 0.
// A failed server ("daemon error: ...") stops what it started and ends with 1.
int run_serve(const std::string& socket);

}  // namespace vesk_daemon
