// One client connection: its session, its line loop and its clean-up.
#pragma once

#include <memory>

#include "core/src/error.hpp"
#include "daemon/src/handlers/session.hpp"
#include "daemon/src/handlers/state.hpp"
#include "core/src/unique_fd.hpp"

namespace vesk_daemon::server {

// Serves the connection on a thread of its own with a new session named
// after the peer process (run_connection). The thread keeps the state alive
// while it runs.
void start_connection(vesk_core::UniqueFd stream, std::shared_ptr<handlers::DaemonState> state);

// The connection's whole life on the calling thread: handle_client, then
// "client handler error: <error>" on standard error when it failed, then
// the clean-up of the session's displays (after the stream is closed).
void run_connection(vesk_core::UniqueFd stream, std::shared_ptr<handlers::DaemonState> state, handlers::ClientSession session);

// The line loop: reads one line at a time, answers it, and only then reads
// the next. Blank lines get no answer, unreadable lines an error -32700
// without id, notifications none. Ends without error at end of input;
// InvalidArgument "read failed: ...", "serialize failed: ..." or
// "write failed: ..." ends the connection. The stream is closed on return.
vesk_core::Status handle_client(vesk_core::UniqueFd stream, const handlers::DaemonState& state,
                                handlers::ClientSession& session);

}  // namespace vesk_daemon::server
