// The executable's commands as a user runs them: streams, texts, statuses.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/spawn.hpp"
#include "daemon/tests/cli_test_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/other_user.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace {

using vesk_cli_testing::env_with_path;
using vesk_cli_testing::ListeningProcess;
using vesk_cli_testing::make_shared_dir;
using vesk_cli_testing::make_stale_socket;
using vesk_testing::clean_environment;
using vesk_testing::read_file;
using vesk_testing::run_program;
using vesk_testing::TempDir;
using vesk_testing::vesk_binary;

const std::string kUsage = "Usage: vesk-run [serve|mcp|stop|status] [--socket PATH]\n";

void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct CommandCase {
    std::vector<std::string> args;  // after the program name
    int status;
    std::string out;
    std::string err;
};

TEST(CliCommands, UsageAndArgumentErrors) {
    TempDir dir;
    const std::vector<CommandCase> cases = {
        {{"-h"}, 0, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"--help", "--socket", dir.file("s")}, 0, kUsage, ""},
        {{"SERVE"}, 1, "", kUsage},
        {{"help"}, 1, "", kUsage},
        {{"serve", "--socket"}, 1, "", "error: --socket requires a value\n"},
        {{"--socket"}, 1, "", "error: --socket requires a value\n"},
        // The second "--socket" is left in place and read as the command.
        {{"--socket", dir.file("a"), "--socket", dir.file("b"), "serve"}, 1, "", kUsage},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {vesk_binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_program(argv, clean_environment());
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A socket at `path` on which this process listens (and never accepts).
class Listener {
public:
    explicit Listener(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0)
            ADD_FAILURE() << "cannot listen on " << path;
    }
    ~Listener() { close(fd_); }

private:
    int fd_ = -1;
};

// Only a daemon that accepts the connection counts as running: a socket
// left behind by a killed daemon, or any other file, does not.
TEST(CliCommands, StatusAsksWhetherSomethingListensOnTheSocket) {
    TempDir dir;
    const std::string socket = dir.file("vesk-run.sock");
    auto status = [&](const std::vector<std::string>& env_extra = {}, bool with_option = true) {
        std::vector<std::string> argv = {vesk_binary(), "status"};
        if (with_option) argv.insert(argv.end(), {"--socket", socket});
        return run_program(argv, clean_environment(env_extra));
    };
    const struct {
        const char* what;
        std::function<void()> make;
    } stopped[] = {
        {"nothing", [] {}},
        {"regular file", [&] { write(socket, "any file"); }},
        {"directory", [&] { std::filesystem::create_directory(socket); }},
        {"dangling link", [&] { std::filesystem::create_symlink(dir.file("missing"), socket); }},
        {"stale socket", [&] { ASSERT_TRUE(make_stale_socket(socket)); }},
    };
    for (const auto& c : stopped) {
        std::filesystem::remove(socket);
        c.make();
        auto r = status();
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "stopped\n");
        EXPECT_EQ(r.err, "");
    }

    std::filesystem::remove(socket);
    Listener listening(socket);
    auto r = status();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "running\n");
    // The socket path can come from the environment.
    r = status({"VESK_SOCKET_PATH=" + socket}, false);
    EXPECT_EQ(r.out, "running\n");
    r = status({"XDG_RUNTIME_DIR=" + dir.path().string()}, false);
    EXPECT_EQ(r.out, "running\n");
}

// `stop` with a recording `kill` first on PATH: no program is ever run.
class StopCommand : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(bin_dir_);
        const std::string fake_kill = bin_dir_ + "/kill";
        write(fake_kill, "#!/bin/sh\necho \"$@\" >> '" + record_ + "'\necho kill-said-this\nexit 3\n");
        std::filesystem::permissions(fake_kill, std::filesystem::perms::owner_all);
    }

    vesk_testing::RunResult stop() {
        return run_program({vesk_binary(), "stop", "--socket", socket_},
                           env_with_path(bin_dir_ + ":/usr/bin:/bin"));
    }

    TempDir dir_;
    std::string bin_dir_ = dir_.file("bin");
    std::string record_ = dir_.file("kill.calls");
    std::string socket_ = dir_.file("vesk-run.sock");
    std::string pid_file_ = dir_.file("vesk-run.pid");
};

// A pid file names any process; unless the process listening on the socket
// is that very process, nothing is signalled and nothing is removed.
TEST_F(StopCommand, SignalsNothingUnlessTheListeningDaemonIsThePidFilesProcess) {
    auto victim = vesk_core::spawn_process({.argv = {"sleep", "60"}, .env = {}});
    ASSERT_TRUE(victim) << victim.error().text();
    const std::string victim_pid = std::to_string(*victim);
    const struct {
        std::string pid_text;
        std::string socket;  // "listener" (this process), "stale", "file" or "none"
    } cases[] = {
        {victim_pid, "none"},
        {victim_pid, "stale"},
        {victim_pid, "file"},
        {victim_pid, "listener"},
        {" " + victim_pid + " \n", "listener"},
        {"1", "listener"},
        {"+1", "listener"},
        {" 1 ", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid_text + " / " + c.socket);
        std::filesystem::remove(socket_);
        write(pid_file_, c.pid_text);
        std::optional<Listener> listener;
        if (c.socket == "listener") listener.emplace(socket_);
        if (c.socket == "stale") {
            ASSERT_TRUE(make_stale_socket(socket_));
        }
        if (c.socket == "file") write(socket_, "not a socket");
        auto r = stop();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "daemon not running\n");
        EXPECT_FALSE(std::filesystem::exists(record_)) << "kill must not run";
        EXPECT_TRUE(vesk_testing::process_running(*victim));
        EXPECT_EQ(read_file(pid_file_), c.pid_text);
        EXPECT_EQ(std::filesystem::exists(socket_), c.socket != "none");
    }
    kill(*victim, SIGKILL);
    waitpid(*victim, nullptr, 0);
}

TEST_F(StopCommand, NoUsablePidMeansNotRunning) {
    const std::vector<std::string> contents = {"0", "-1", "abc", "4294967296", "", "2147483648", "4294967295"};
    for (const auto& content : contents) {
        write(pid_file_, content);
        auto r = stop();
        SCOPED_TRACE(content);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "daemon not running\n");
        EXPECT_FALSE(std::filesystem::exists(record_)) << "kill must not run";
    }
    std::filesystem::remove(pid_file_);
    auto r = stop();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "daemon not running\n");
    // Nothing but a regular file is read: a FIFO would block the command
    // for ever (run_program gives up after 30 s), /dev/zero would fill its
    // memory (the watch kills it, and this test, at 1 GB).
    vesk_testing::ProcessWatch watch(::getpid(), {std::size_t{1} << 30, std::chrono::seconds(120)});
    ASSERT_EQ(::mkfifo(pid_file_.c_str(), 0600), 0);
    r = stop();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "daemon not running\n");
    std::filesystem::remove(pid_file_);
    std::filesystem::create_symlink("/dev/zero", pid_file_);
    r = stop();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "daemon not running\n");
}

// In a directory where everyone may write (/tmp), another user can plant the
// socket and the pid file, as links to a listener of this user's, or as
// files of its own. Only this user's own socket, served by a process of this
// user's, counts for status; stop also wants this user's own regular pid
// file naming that process. Anything else: "stopped", "daemon not running",
// nobody signalled, nothing removed. The last case shows that the same
// listener is stopped once both files are this user's own.
TEST(CliCommands, StopAndStatusCountOnlyTheUsersOwnSocketAndPidFile) {
    namespace fs = std::filesystem;
    using vesk_testing::as_other_user;
    using vesk_testing::kOtherUid;
    TempDir dir;
    const std::string shared = make_shared_dir(dir);
    const std::string socket = shared + "/vesk.sock";
    const std::string pid_file = shared + "/vesk.pid";
    // This user's listener, outside the shared directory, and one of the
    // other user's, which can only make its socket in the shared one.
    const std::string own_socket = dir.file("victim.sock");
    ListeningProcess own(own_socket, false);
    const std::string other_socket = shared + "/other.sock";
    ListeningProcess other(other_socket, true);
    auto as_other = [&](const std::vector<std::string>& argv) {
        auto r = run_program(as_other_user(argv), clean_environment());
        ASSERT_EQ(r.status, 0) << r.err;
    };

    enum class Socket { PlantedLink, OwnLink, Own, OwnedByOther, OtherListener };
    enum class PidFile { Planted, OwnLink, Own };
    const struct {
        const char* what;
        Socket socket;
        PidFile pid_file;
        const char* status;
    } cases[] = {
        {"links and pid file planted by the other user", Socket::PlantedLink, PidFile::Planted, "stopped\n"},
        {"socket is a link of this user's", Socket::OwnLink, PidFile::Own, "stopped\n"},
        {"pid file is a link of this user's", Socket::Own, PidFile::OwnLink, "running\n"},
        {"pid file of the other user", Socket::Own, PidFile::Planted, "running\n"},
        {"socket file of the other user", Socket::OwnedByOther, PidFile::Own, "stopped\n"},
        {"listener of the other user", Socket::OtherListener, PidFile::Own, "stopped\n"},
        {"both this user's own", Socket::Own, PidFile::Own, "running\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(socket);
        fs::remove(pid_file);
        // A case before may have given this user's socket to the other user.
        ASSERT_EQ(chown(own_socket.c_str(), getuid(), getgid()), 0);
        ASSERT_TRUE(own.running() && other.running());
        ListeningProcess& target = c.socket == Socket::OtherListener ? other : own;
        const std::string pid = std::to_string(target.pid());
        switch (c.socket) {
            case Socket::PlantedLink: as_other({"ln", "-s", own_socket, socket}); break;
            case Socket::OwnLink: fs::create_symlink(own_socket, socket); break;
            case Socket::Own: fs::create_hard_link(own_socket, socket); break;
            case Socket::OwnedByOther:
                fs::create_hard_link(own_socket, socket);
                ASSERT_EQ(chown(socket.c_str(), kOtherUid, kOtherUid), 0);
                break;
            case Socket::OtherListener:
                // The other user's socket, made to look like this user's.
                fs::create_hard_link(other_socket, socket);
                ASSERT_EQ(chown(socket.c_str(), getuid(), getgid()), 0);
                break;
        }
        switch (c.pid_file) {
            case PidFile::Planted: as_other({"sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", pid, pid_file}); break;
            case PidFile::OwnLink:
                write(dir.file("victim.pid"), pid);
                fs::create_symlink(dir.file("victim.pid"), pid_file);
                break;
            case PidFile::Own: write(pid_file, pid); break;
        }
        ASSERT_EQ(read_file(pid_file), pid);

        auto r = run_program({vesk_binary(), "status", "--socket", socket}, clean_environment());
        EXPECT_EQ(r.out, c.status);
        EXPECT_EQ(r.status, c.status == std::string("running\n") ? 0 : 1);
        r = run_program({vesk_binary(), "stop", "--socket", socket}, clean_environment());
        if (c.socket == Socket::Own && c.pid_file == PidFile::Own) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "stopped daemon " + pid + "\n");
            EXPECT_TRUE(vesk_testing::eventually([&] { return !own.running(); }));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "daemon not running\n");
        EXPECT_TRUE(target.running());
        EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(pid_file)));
    }
}

TEST(CliCommands, ArgumentThatIsNotUtf8IsAnInternalFailure) {
    auto r = run_program({vesk_binary(), "status", "--socket", "/tmp/\xff"}, clean_environment());
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos) << r.err;
}

}  // namespace
