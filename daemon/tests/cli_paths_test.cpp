// Socket path, pid file path and pid file text.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/src/pid_file.hpp"
#include "daemon/src/socket_path.hpp"

namespace {

using vesk_daemon::parse_pid_text;
using vesk_daemon::pid_path;
using vesk_daemon::resolve_socket_path;

struct SocketCase {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> socket;    // none: "--socket requires a value"
    std::vector<std::string> args_after;  // the list once the option is taken out
};

TEST(CliPaths, SocketPathFromArgumentsAndEnvironment) {
    const std::vector<SocketCase> cases = {
        {{"vesk-run"}, {}, "/tmp/vesk-run.sock", {"vesk-run"}},
        {{"vesk-run", "serve"}, {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/vesk-run.sock",
         {"vesk-run", "serve"}},
        {{"vesk-run"}, {{"XDG_RUNTIME_DIR", "/run/user/1000/"}}, "/run/user/1000/vesk-run.sock", {"vesk-run"}},
        {{"vesk-run"}, {{"XDG_RUNTIME_DIR", ""}}, "vesk-run.sock", {"vesk-run"}},
        {{"vesk-run"}, {{"VESK_SOCKET_PATH", ""}, {"XDG_RUNTIME_DIR", "/x"}}, "", {"vesk-run"}},
        {{"vesk-run"}, {{"VESK_SOCKET_PATH", "rel/s"}}, "rel/s", {"vesk-run"}},
        // The command line wins over the environment, before or after the command.
        {{"vesk-run", "--socket", "/x/s", "serve"}, {{"VESK_SOCKET_PATH", "/env"}}, "/x/s", {"vesk-run", "serve"}},
        {{"vesk-run", "serve", "--socket", "/x/s"}, {}, "/x/s", {"vesk-run", "serve"}},
        {{"vesk-run", "serve", "--socket"}, {}, std::nullopt, {}},
        // The word after "--socket" is its value, whatever it looks like.
        {{"vesk-run", "--socket", "serve"}, {}, "serve", {"vesk-run"}},
        {{"vesk-run", "--socket", "-h", "stop"}, {}, "-h", {"vesk-run", "stop"}},
        // Only the first occurrence is taken; the second stays and is read as the command.
        {{"vesk-run", "--socket", "a", "--socket", "b", "serve"}, {}, "a",
         {"vesk-run", "--socket", "b", "serve"}},
        {{"vesk-run", "--socket=/x", "serve"}, {}, "/tmp/vesk-run.sock", {"vesk-run", "--socket=/x", "serve"}},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        auto socket = resolve_socket_path(args, env);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(socket, c.socket);
        if (c.socket) {
            EXPECT_EQ(args, c.args_after);
        }
    }
}

TEST(CliPaths, PidPathBesideTheSocket) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/vesk-run.sock", "/tmp/vesk-run.pid"},
        {"/run/user/1000/vesk-run.sock", "/run/user/1000/vesk-run.pid"},
        {"/tmp/ctl", "/tmp/ctl.pid"},
        {"/tmp/a.b.sock", "/tmp/a.b.pid"},
        {"/tmp/.sock", "/tmp/.sock.pid"},
        {"/tmp/x.", "/tmp/x.pid"},
        {"serve", "serve.pid"},
        {"/tmp/dir.d/ctl", "/tmp/dir.d/ctl.pid"},
        {"/tmp/s/", "/tmp/s.pid"},
        // No last component: unchanged.
        {"", ""},
        {"/", "/"},
        {"/tmp/..", "/tmp/.."},
        {".", "."},
    };
    for (const auto& [socket, pid] : cases) EXPECT_EQ(pid_path(socket), pid) << socket;
}

TEST(CliPaths, PidFileText) {
    const std::vector<std::pair<std::string, std::optional<pid_t>>> cases = {
        {"4242", 4242},
        {"  4242 \n", 4242},
        {"\xC2\xA0" "17\t", 17},
        {"+77", 77},
        {"2147483647", 2147483647},
        // Not running: nothing usable, zero, or a number that kill(2) would
        // read as a process group or as every process.
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"4 2", std::nullopt},
        {"12a", std::nullopt},
        {"2147483648", std::nullopt},
        {"4294967295", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"\xff" "12", std::nullopt},
    };
    for (const auto& [text, pid] : cases) EXPECT_EQ(parse_pid_text(text), pid) << '"' << text << '"';
}

}  // namespace
