#include "daemon/src/name_claim.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vesk_daemon {

NameClaim claim_name(std::string_view name) {
    NameClaim claim;
    sockaddr_un addr{};
    if (name.size() + 1 > sizeof addr.sun_path) return claim;
    claim.held.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!claim.held) return claim;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(claim.held.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        claim.taken = errno == EADDRINUSE;
        claim.held.reset();
    }
    return claim;
}

}  // namespace vesk_daemon
