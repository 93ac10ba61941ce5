// `vesk-run serve`: its files, its failures and its stop on SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/src/spawn.hpp"
#include "daemon/tests/cli_test_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using vesk_testing::clean_environment;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;
using vesk_testing::read_file;
using vesk_testing::run_program;
using vesk_testing::TempDir;
using vesk_testing::vesk_binary;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool answers(const std::string& socket) {
    LineClient client(socket);
    if (!client.connected()) return false;
    auto answer = client.request({{"id", 1}, {"method", "initialize"}}, 10s);
    return answer.is_object() && answer.contains("result");
}

TEST(Serve, WritesItsPidFileAndStopsCleanlyOnSigterm) {
    DaemonProcess daemon;
    EXPECT_EQ(read_file(daemon.pid_path()), std::to_string(daemon.pid()));
    EXPECT_TRUE(answers(daemon.socket_path()));
    const std::string socket = daemon.socket_path();
    const std::string pid_file = daemon.pid_path();
    EXPECT_EQ(daemon.terminate(), 0);
    const std::string err = daemon.stderr_text();
    EXPECT_TRUE(contains(err, "SIGTERM received, stopping displays\n")) << err;
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(std::filesystem::exists(pid_file));
}

TEST(Serve, ReportsWhyAccessibilityIsUnavailableAndGoesOn) {
    DaemonProcess daemon;  // a clean environment: no session bus
    EXPECT_TRUE(contains(daemon.stderr_text(), "a11y advertisement unavailable: ")) << daemon.stderr_text();
    EXPECT_TRUE(answers(daemon.socket_path()));
}

TEST(Serve, BindFailuresEndTheDaemonWithStatusOne) {
    TempDir dir;
    const std::string regular = dir.file("not-a-socket");
    { std::ofstream(regular) << "user data"; }
    struct Case {
        std::string socket;
        std::string line;
    };
    const Case cases[] = {
        {dir.file("missing/vesk-run.sock"),
         "daemon error: invalid argument: cannot bind socket: No such file or directory (os error 2)\n"},
        {dir.file(std::string(120, 's')),
         "daemon error: invalid argument: cannot bind socket: File name too long (os error 36)\n"},
        // A file that is not a socket is never removed to make room.
        {regular, "daemon error: invalid argument: cannot bind socket: Address already in use (os error 98)\n"},
    };
    for (const auto& c : cases) {
        auto r = run_program({vesk_binary(), "serve", "--socket", c.socket}, clean_environment());
        SCOPED_TRACE(c.socket);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, c.line)) << r.err;
        EXPECT_FALSE(contains(r.err, "SIGTERM")) << r.err;
    }
    EXPECT_EQ(read_file(regular), "user data");
    // The failed daemons leave no pid file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("not-a-socket.pid")));
    EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(120, 's') + ".pid")));
}

// One daemon per socket path: a second serve, whether it meets the first
// one's pid file lock or only a daemon answering on the socket, is refused
// and leaves the first daemon, its socket and its pid file as they were.
TEST(Serve, SecondDaemonOnALivePathIsRefused) {
    DaemonProcess first;
    struct stat first_socket {};
    ASSERT_EQ(stat(first.socket_path().c_str(), &first_socket), 0);
    auto r = run_program({vesk_binary(), "serve", "--socket", first.socket_path()}, clean_environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "daemon already running (pid " + std::to_string(first.pid()) + ")\n");
    struct stat now {};
    ASSERT_EQ(stat(first.socket_path().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first_socket.st_ino);
    EXPECT_EQ(read_file(first.pid_path()), std::to_string(first.pid()));
    EXPECT_TRUE(answers(first.socket_path()));

    // A daemon that serves the path without holding its pid file (the file
    // was removed under it): the socket still tells that one runs, and the
    // pid file the refused daemon made for the check goes again.
    std::filesystem::remove(first.pid_path());
    r = run_program({vesk_binary(), "serve", "--socket", first.socket_path()}, clean_environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "daemon already running (pid " + std::to_string(first.pid()) + ")\n");
    EXPECT_FALSE(std::filesystem::exists(first.pid_path()));
    EXPECT_TRUE(answers(first.socket_path()));
    EXPECT_EQ(first.terminate(), 0);
}

// Under a file-creation mask that would let everyone in, the socket and the
// pid file are still the daemon's user's alone.
TEST(Serve, SocketAndPidFileAreForTheUserAloneWhateverTheUmask) {
    const mode_t old_mask = umask(0);
    DaemonProcess daemon;
    umask(old_mask);
    struct stat st {};
    ASSERT_EQ(stat(daemon.socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(daemon.pid_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only the daemon's user (and root) is served. Another user cannot even
// connect to the 0600 socket; given the way in, its connection is closed
// unanswered, with one line in the daemon's log, and the daemon goes on.
TEST(Serve, AnotherUsersConnectionIsClosed) {
    const std::string python = "/usr/bin/python3";
    ASSERT_TRUE(std::filesystem::exists(python)) << "required program not installed: " << python;
    DaemonProcess daemon;
    const std::string probe =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "try:\n"
        "    s.connect(sys.argv[1])\n"
        "except OSError as e:\n"
        "    print('connect failed', e.errno); sys.exit(0)\n"
        "s.settimeout(20)\n"
        "try:\n"
        "    s.sendall(b'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\\n')\n"
        "    print('answered' if s.recv(4096) else 'closed')\n"
        "except (BrokenPipeError, ConnectionResetError):\n"
        "    print('closed')\n";
    const std::filesystem::path dir = std::filesystem::path(daemon.socket_path()).parent_path();
    std::filesystem::permissions(dir, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    auto as_other = [&] {
        return run_program(vesk_testing::as_other_user({python, "-c", probe, daemon.socket_path()}),
                           clean_environment());
    };
    auto r = as_other();
    EXPECT_EQ(r.out, "connect failed 13\n") << r.err;

    std::filesystem::permissions(daemon.socket_path(), std::filesystem::perms::all);
    r = as_other();
    EXPECT_EQ(r.out, "closed\n") << r.err;
    EXPECT_TRUE(answers(daemon.socket_path()));
    const std::string err = daemon.stderr_text();
    const std::string line = "refused a connection of uid " + std::to_string(vesk_testing::kOtherUid) + " (pid ";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "one line per refusal: " << err;
}

// `status` and `stop` ask the daemon itself. A killed daemon's socket and
// pid file are left behind: it is "stopped", and stop signals nothing. A
// live daemon is "running", and stop ends it without running any program.
TEST(Serve, StatusAndStopAskTheDaemon) {
    TempDir dir;
    const std::string socket = dir.file("vesk-run.sock");
    const std::string pid_file = dir.file("vesk-run.pid");
    auto command = [&](const char* name) {
        return run_program({vesk_binary(), name, "--socket", socket}, clean_environment());
    };
    auto start = [&] {
        auto pid = vesk_core::spawn_process({.argv = {vesk_binary(), "serve", "--socket", socket},
                                             .env = clean_environment(),
                                             .in = vesk_core::Stdio::Null,
                                             .out = vesk_core::Stdio::Null,
                                             .err = vesk_core::Stdio::Null});
        EXPECT_TRUE(pid) << pid.error().text();
        for (int i = 0; i < 2000 && !answers(socket); ++i) std::this_thread::sleep_for(5ms);
        return pid ? *pid : -1;
    };

    const pid_t killed = start();
    ASSERT_GT(killed, 0);
    EXPECT_EQ(command("status").out, "running\n");
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
    ASSERT_TRUE(std::filesystem::exists(socket));
    auto r = command("status");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "stopped\n");
    r = command("stop");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "daemon not running\n");

    // A new daemon takes the path over from the killed one.
    const pid_t live = start();
    ASSERT_GT(live, 0);
    EXPECT_EQ(read_file(pid_file), std::to_string(live));
    r = command("status");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "running\n");
    r = run_program({vesk_binary(), "stop", "--socket", socket}, {"PATH=" + dir.file("empty")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stopped daemon " + std::to_string(live) + "\n");
    int status = 0;
    ASSERT_EQ(waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(std::filesystem::exists(pid_file));
    EXPECT_EQ(command("status").out, "stopped\n");
}

// What another user plants where everyone may write: links at the socket
// path or the pid file, or a pid file of its own. serve never binds, writes
// or removes through them, and a listener a link leads to is no daemon of
// its own: the bind fails on the link, or the daemon serves without a pid
// file, and what the links lead to stays as it was.
// Another user's daemon listening at the path, in a shared directory: serve
// refuses the path and leaves that daemon's socket, which root could
// otherwise remove even from a sticky directory, in place.
TEST(Serve, NeverTakesTheSocketOfAnotherUsersListener) {
    TempDir dir;
    const std::string shared = vesk_cli_testing::make_shared_dir(dir);
    const std::string socket = shared + "/vesk.sock";
    vesk_cli_testing::ListeningProcess other(socket, true);
    struct stat before {};
    ASSERT_EQ(lstat(socket.c_str(), &before), 0);
    auto r = run_program({vesk_binary(), "serve", "--socket", socket}, clean_environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "daemon error: invalid argument: cannot bind socket: " + socket + " is served by uid " +
                                    std::to_string(vesk_testing::kOtherUid)))
        << r.err;
    struct stat after {};
    ASSERT_EQ(lstat(socket.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(other.running());
}

TEST(Serve, NeverGoesThroughWhatAnotherUserPlantsAtItsPaths) {
    TempDir dir;
    const std::string shared = vesk_cli_testing::make_shared_dir(dir);
    const std::string socket = shared + "/vesk.sock";
    const std::string pid_file = shared + "/vesk.pid";
    const std::string victim_socket = dir.file("victim.sock");
    vesk_cli_testing::ListeningProcess victim(victim_socket, false);
    struct stat victim_file {};
    ASSERT_EQ(lstat(victim_socket.c_str(), &victim_file), 0);
    const std::string user_file = dir.file("user-file");
    std::ofstream(user_file) << "user data";
    const std::string unmade = dir.file("made-through-a-link");

    const struct {
        const char* what;
        std::vector<std::string> plant;  // run as the other user
        std::string kept;                // the file whose content must stay
        bool serves;
    } cases[] = {
        {"socket path links to a listener", {"ln", "-s", victim_socket, socket}, user_file, false},
        {"socket path links to nothing", {"ln", "-s", unmade, socket}, user_file, false},
        {"pid file links to a file", {"ln", "-s", user_file, pid_file}, user_file, true},
        {"pid file links to nothing", {"ln", "-s", unmade, pid_file}, user_file, true},
        {"pid file of the other user", {"sh", "-c", "printf 'user data' > \"$1\"", "sh", pid_file}, pid_file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(socket);
        std::filesystem::remove(pid_file);
        auto planted = run_program(vesk_testing::as_other_user(c.plant), clean_environment());
        ASSERT_EQ(planted.status, 0) << planted.err;
        if (!c.serves) {
            auto r = run_program({vesk_binary(), "serve", "--socket", socket}, clean_environment());
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, "daemon error: invalid argument: cannot bind socket: Address already in use"))
                << r.err;
            EXPECT_FALSE(contains(r.err, "daemon already running")) << r.err;
        } else {
            auto pid = vesk_core::spawn_process({.argv = {vesk_binary(), "serve", "--socket", socket},
                                                 .env = clean_environment(),
                                                 .in = vesk_core::Stdio::Null,
                                                 .out = vesk_core::Stdio::Null,
                                                 .err = vesk_core::Stdio::Null});
            ASSERT_TRUE(pid) << pid.error().text();
            for (int i = 0; i < 2000 && !answers(socket) && vesk_testing::process_running(*pid); ++i)
                std::this_thread::sleep_for(5ms);
            EXPECT_TRUE(answers(socket));
            kill(*pid, SIGTERM);
            int status = 0;
            const bool ended = vesk_testing::eventually([&] { return waitpid(*pid, &status, WNOHANG) == *pid; }, 30s);
            if (!ended) {
                kill(*pid, SIGKILL);
                waitpid(*pid, &status, 0);
            }
            ASSERT_TRUE(ended) << "the daemon did not stop on SIGTERM";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(read_file(c.kept), "user data");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(unmade)));
        struct stat now {};
        ASSERT_EQ(lstat(victim_socket.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, victim_file.st_ino);
        EXPECT_TRUE(victim.running());
    }
}

}  // namespace
