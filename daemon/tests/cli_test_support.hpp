// Helpers of the tests that run the executable's commands.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/src/spawn.hpp"
#include "testing/daemon_process.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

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

// A directory inside `dir` that every user may write to, with the sticky
// bit, as /tmp is; `dir` itself is opened to others for the way through.
inline std::string make_shared_dir(const vesk_testing::TempDir& dir) {
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    return shared.string();
}

// A python3 process that listens on a Unix socket at `path` (mode 0777), as
// this test's user or as the other user. It accepts connections one after
// another and reports on its output the bytes each one brought before it
// ended ("received N"); it ends when killed, or by itself after a minute
// without a connection. Killed and reaped when dropped.
class ListeningProcess {
public:
    ListeningProcess(const std::string& path, bool as_other_user) {
        const std::string python = "/usr/bin/python3";
        if (!std::filesystem::exists(python)) {
            ADD_FAILURE() << "required program not installed: " << python;
            throw std::runtime_error("required program not installed: " + python);
        }
        static const std::string kScript =
            "import os, socket, sys\n"
            "s = socket.socket(socket.AF_UNIX)\n"
            "s.bind(sys.argv[1])\n"
            "os.chmod(sys.argv[1], 0o777)\n"
            "s.listen(8)\n"
            "print('ready', flush=True)\n"
            "s.settimeout(60)\n"
            "while True:\n"
            "    try:\n"
            "        c, _ = s.accept()\n"
            "    except socket.timeout:\n"
            "        sys.exit(0)\n"
            "    c.settimeout(20)\n"
            "    n = 0\n"
            "    try:\n"
            "        while (b := c.recv(65536)):\n"
            "            n += len(b)\n"
            "    except OSError:\n"
            "        pass\n"
            "    print('received', n, flush=True)\n"
            "    c.close()\n";
        std::vector<std::string> argv{python, "-c", kScript, path};
        if (as_other_user) argv = vesk_testing::as_other_user(argv);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        auto pid = vesk_core::spawn_process(
            {.argv = argv, .env = vesk_testing::clean_environment(), .in = vesk_core::Stdio::Null, .out_fd = out[1]});
        close(out[1]);
        out_ = out[0];
        if (!pid) {
            ADD_FAILURE() << pid.error().text();
            return;
        }
        pid_ = *pid;
        const auto ready = next_line();
        if (ready != "ready") ADD_FAILURE() << "listener at " << path << " did not start: " << ready.value_or("<none>");
    }
    ~ListeningProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    ListeningProcess(const ListeningProcess&) = delete;
    ListeningProcess& operator=(const ListeningProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return vesk_testing::process_running(pid_); }

    // The next line of its output, without the line feed; none on time-out
    // or end of output.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string line;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char c = 0;
            if (read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace vesk_cli_testing
