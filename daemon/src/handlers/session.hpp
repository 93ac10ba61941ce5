// The per-connection session that every tool call of a connection sees.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

namespace vesk_daemon::handlers {

struct ClientSession {
    // The agent program at the other end of the socket, when it is a known
    // one; used in preview titles.
    std::optional<std::string> client_name;
    // Displays this connection created without `persistent`; they are
    // destroyed when the connection ends.
    std::unordered_set<std::string> owned_displays;
};

}  // namespace vesk_daemon::handlers
