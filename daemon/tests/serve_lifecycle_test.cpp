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
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"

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

TEST(Serve, SecondDaemonTakesTheSocketPathOverAndKeepsItsFiles) {
    DaemonProcess first;
    struct stat first_socket {};
    ASSERT_EQ(stat(first.socket_path().c_str(), &first_socket), 0);
    auto second = vesk_core::spawn_process({.argv = {vesk_binary(), "serve", "--socket", first.socket_path()},
                                            .env = clean_environment(),
                                            .in = vesk_core::Stdio::Null,
                                            .out = vesk_core::Stdio::Null,
                                            .err = vesk_core::Stdio::Null});
    ASSERT_TRUE(second) << second.error().text();
    const std::string second_pid = std::to_string(*second);
    for (int i = 0; i < 2000 && read_file(first.pid_path()) != second_pid; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(read_file(first.pid_path()), second_pid);
    // The second daemon writes its pid file before it replaces the socket:
    // until then the first daemon's own socket answers.
    auto second_answers = [&] {
        struct stat st {};
        return stat(first.socket_path().c_str(), &st) == 0 && st.st_ino != first_socket.st_ino &&
               answers(first.socket_path());
    };
    for (int i = 0; i < 2000 && !second_answers(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(second_answers());

    // The first daemon stops without touching its successor's socket and pid file.
    EXPECT_EQ(first.terminate(), 0);
    EXPECT_EQ(read_file(first.pid_path()), second_pid);
    EXPECT_TRUE(answers(first.socket_path()));

    // `stop` now stops the second daemon.
    auto r = run_program({vesk_binary(), "stop", "--socket", first.socket_path()}, clean_environment());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "stopped daemon " + second_pid + "\n");
    int status = 0;
    ASSERT_EQ(waitpid(*second, &status, 0), *second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(first.socket_path()));
    EXPECT_FALSE(std::filesystem::exists(first.pid_path()));
}

}  // namespace
