// The client name of a connection, from the process at the other end.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/src/peer.hpp"
#include "core/src/unique_fd.hpp"
#include "testing/temp_dir.hpp"

namespace {

using vesk_core::UniqueFd;

// Accepts one connection from a child process renamed to `process_name`
// and returns the connection's client name.
std::optional<std::string> name_of_peer_called(const std::string& process_name) {
    vesk_testing::TempDir dir;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dir.file("s").c_str(), sizeof addr.sun_path - 1);
    vesk_core::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener.get(), 1), 0);

    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_NAME, process_name.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
        char byte;
        (void)read(fd, &byte, 1);  // until the parent has looked
        _exit(0);
    }
    vesk_core::UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    auto name = vesk_daemon::server::peer_name(conn.get());
    conn.reset();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return name;
}

TEST(ServerPeer, KnownAgentProgramsHaveAClientName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"claude", "Claude"},     {"claude-code", "Claude"}, {"codex", "Codex"}, {"opencode", "OpenCode"},
        {"kimi", "Kimi"},         {"kimi-code", "Kimi"},     {"qwen", "Qwen"},   {"pi", "Pi"},
        {"Claude", std::nullopt}, {"vesk-run", std::nullopt}, {"pip", std::nullopt}, {"claude-cod", std::nullopt},
    };
    for (const auto& [process, client] : cases) EXPECT_EQ(name_of_peer_called(process), client) << process;
}

TEST(ServerPeer, NoCredentialsNoName) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(vesk_daemon::server::peer_name(fds[0]), std::nullopt);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
