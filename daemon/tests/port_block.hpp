// Private blocks of loopback ports for the tests whose VNC registries depend
// on the order in which ports are given out.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

#include "daemon/src/name_claim.hpp"
#include "core/src/unique_fd.hpp"

namespace vesk_daemon::test_support {

// Whether 127.0.0.1:port can be bound now; with `reuse` (SO_REUSEADDR) a
// port whose last connection lingers in TIME_WAIT counts as free.
inline bool port_free_now(std::uint16_t port, bool reuse = true) {
    vesk_core::UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    if (reuse) setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A block of currently free ports, claimed by name for as long as it lives,
// so that test processes running side by side never share one and no other
// registry hands out a port below the ones a test expects. The ports are
// free without SO_REUSEADDR: a port that an earlier run left in TIME_WAIT
// would refuse a test's own listener.
struct PortBlock {
    std::uint16_t base = 0;
    vesk_core::UniqueFd held;
};

inline constexpr int port_block_size = 16;

inline PortBlock free_port_block(int count) {
    EXPECT_LE(count, port_block_size);
    std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(20000 / port_block_size, 30000 / port_block_size);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto base = static_cast<std::uint16_t>(pick(rng) * port_block_size);
        auto claim = claim_name("vesk-run-test/vnc-port-block/" + std::to_string(base));
        if (!claim.held) continue;
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) ok = port_free_now(static_cast<std::uint16_t>(base + i), false);
        if (ok) return PortBlock{base, std::move(claim.held)};
    }
    ADD_FAILURE() << "no free port block";
    return {};
}

}  // namespace vesk_daemon::test_support
