// Who is at the other end of a connected Unix socket: for a connection to a
// listening socket, the process that listens (its credentials are those of
// the listener even before it accepts).
#pragma once

#include <sys/socket.h>

#include <optional>

namespace vesk_core {

// SO_PEERCRED of the socket; none when it cannot be read.
std::optional<ucred> peer_credentials(int socket_fd);

}  // namespace vesk_core
