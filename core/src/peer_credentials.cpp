#include "core/src/peer_credentials.hpp"

namespace vesk_core {

std::optional<ucred> peer_credentials(int socket_fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred;
}

}  // namespace vesk_core
