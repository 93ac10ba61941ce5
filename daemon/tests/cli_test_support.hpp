// Helpers of the tests that run the executable's commands.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/daemon_process.hpp"

namespace vesk_cli_testing {

// A clean environment with PATH replaced (a second PATH entry would be
// ignored by the child's getenv).
inline std::vector<std::string> env_with_path(const std::string& path) {
    auto env = vesk_testing::clean_environment();
    for (auto& entry : env)
        if (entry.rfind("PATH=", 0) == 0) entry = "PATH=" + path;
    return env;
}

// Leaves a socket file at `path` with nobody listening on it; false when
// it cannot be made.
inline bool make_stale_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    return bound;
}

}  // namespace vesk_cli_testing
