// Removing what a connection created when the connection ends.
#pragma once

#include "daemon/src/handlers/session.hpp"
#include "daemon/src/handlers/state.hpp"

namespace vesk_daemon::server {

// Destroys every display left in the session's owned set, one at a time:
// closes its preview cell, takes it out of the display map, kills its
// applications, window manager and X server, drops its driver and zoom
// context, and stops its clipboard spoke and its VNC server. An id that is
// no longer registered (destroyed by another connection) is passed over.
// Reports nothing; the owned set is empty afterwards.
void cleanup_session(handlers::ClientSession& session, const handlers::DaemonState& state);

}  // namespace vesk_daemon::server
