#include "runtime/src/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "testing/wait.hpp"
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace {

using vesk_testing::eventually;

using namespace std::chrono_literals;
using vesk_runtime::process::ManagedProcess;

std::string proc(std::uint32_t pid, const std::string& entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// Gone means reaped as well: a zombie still has its /proc entry.
bool gone(std::uint32_t pid) { return !std::filesystem::exists(proc(pid, "")); }

char state_of(std::uint32_t pid) {
    std::string stat = vesk_testing::read_file(proc(pid, "stat"));
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

std::string status_field(std::uint32_t pid, const std::string& name) {
    std::string status = vesk_testing::read_file(proc(pid, "status"));
    auto at = status.find("\n" + name + ":");
    if (at == std::string::npos) return {};
    auto start = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(start, status.find('\n', start) - start);
}

ManagedProcess spawn_ok(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto p = ManagedProcess::spawn(program, args, env);
    if (!p.ok()) throw std::runtime_error(p.error().text());
    return std::move(p).value();
}

// The child starts from our environment with the pairs applied in order and
// the input-method variables removed, whoever set them; it holds no
// descriptor of ours beyond 0-2, output goes nowhere, and it inherits no
// blocked or ignored signal.
TEST(ManagedProcess, ChildStartsClean) {
    vesk_testing::TempDir dir;
    std::string out = dir.file("env");
    setenv("XMODIFIERS", "@im=ibus", 1);
    setenv("QT_IM_MODULE", "ibus", 1);
    setenv("VESK_INHERITED", "kept", 1);
    int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 3);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    auto old_pipe = signal(SIGPIPE, SIG_IGN);

    auto p = ManagedProcess::spawn("sh", {"-c", "env > '" + out + "'; exec sleep 30"},
                                   {{"DISPLAY", ":4242"},
                                    {"VESK_TWICE", "first"},
                                    {"GTK_IM_MODULE", "xim"},
                                    {"VESK_TWICE", "second"}});

    signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(leaked);
    unsetenv("XMODIFIERS");
    unsetenv("QT_IM_MODULE");
    unsetenv("VESK_INHERITED");
    ASSERT_TRUE(p.ok()) << p.error().text();
    std::uint32_t pid = p->pid;
    // After the exec the pid is sleep's: the environment file is complete.
    ASSERT_TRUE(eventually([&] { return vesk_testing::read_file(proc(pid, "comm")) == "sleep\n"; }));

    std::set<std::string> env;
    std::string text = vesk_testing::read_file(out);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        env.insert(text.substr(start, end - start));
    }
    EXPECT_TRUE(env.count("DISPLAY=:4242"));
    EXPECT_TRUE(env.count("VESK_TWICE=second"));
    EXPECT_FALSE(env.count("VESK_TWICE=first"));
    EXPECT_TRUE(env.count("VESK_INHERITED=kept"));
    for (const auto& line : env) {
        for (const char* name : {"XMODIFIERS=", "GTK_IM_MODULE=", "QT_IM_MODULE="})
            EXPECT_NE(line.rfind(name, 0), 0u) << line;
    }

    std::set<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator(proc(pid, "fd")))
        fds.insert(entry.path().filename().string());
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(std::filesystem::read_symlink(proc(pid, "fd/1")), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(proc(pid, "fd/2")), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(proc(pid, "fd/0")), std::filesystem::read_symlink("/proc/self/fd/0"));
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(status_field(pid, "SigIgn"), "0000000000000000");

    ASSERT_TRUE(p->kill().ok());
    EXPECT_TRUE(gone(pid));
}

TEST(ManagedProcess, StartFailureNamesTheSystemError) {
    vesk_testing::TempDir dir;
    std::string not_executable = dir.file("script");
    { FILE* f = fopen(not_executable.c_str(), "w"); fputs("#!/bin/sh\n", f); fclose(f); }
    struct Case {
        std::string program;
        std::string text;
    };
    for (const Case& c : {Case{"vesk-no-such-program", "process spawn failed: No such file or directory (os error 2)"},
                          Case{"/nonexistent/dir/prog", "process spawn failed: No such file or directory (os error 2)"},
                          Case{not_executable, "process spawn failed: Permission denied (os error 13)"}}) {
        auto p = ManagedProcess::spawn(c.program, {}, {});
        ASSERT_FALSE(p.ok()) << c.program;
        EXPECT_EQ(p.error().kind(), vesk_core::VeskError::Kind::SpawnFailed);
        EXPECT_EQ(p.error().text(), c.text);
    }
}

// SIGKILL ends a child that ignores the polite signals, and kill returns only
// once the child has been reaped; a second kill signals nothing and succeeds.
TEST(ManagedProcess, KillEndsAndReapsStubbornChild) {
    auto p = spawn_ok("sh", {"-c", "trap '' TERM INT HUP; echo ready; exec sleep 30"});
    std::uint32_t pid = p.pid;
    ASSERT_TRUE(eventually([&] { return vesk_testing::read_file(proc(pid, "comm")) == "sleep\n"; }));
    EXPECT_NE(status_field(pid, "SigIgn"), "0000000000000000");  // the trap is inherited by sleep
    EXPECT_FALSE(p.exited());
    ASSERT_TRUE(p.kill().ok());
    EXPECT_TRUE(gone(pid));
    EXPECT_TRUE(p.exited());
    EXPECT_TRUE(p.kill().ok());
    EXPECT_EQ(p.pid, pid);
}

// A child that ended by itself stays a zombie until its handle reaps it.
TEST(ManagedProcess, KillAfterExitReapsTheZombie) {
    auto p = spawn_ok("true", {});
    ASSERT_TRUE(eventually([&] { return p.exited(); }));
    EXPECT_EQ(state_of(p.pid), 'Z');
    ASSERT_TRUE(p.kill().ok());
    EXPECT_TRUE(gone(p.pid));
    EXPECT_TRUE(p.kill().ok());
}

TEST(ManagedProcess, DroppedHandleKillsAndReapsInBackground) {
    std::uint32_t running_pid, exited_pid;
    {
        auto running = spawn_ok("sleep", {"30"});
        auto exited = spawn_ok("true", {});
        running_pid = running.pid;
        exited_pid = exited.pid;
        ASSERT_NE(running_pid, exited_pid);
        ASSERT_TRUE(eventually([&] { return exited.exited(); }));
    }
    EXPECT_TRUE(eventually([&] { return gone(running_pid) && gone(exited_pid); }, 1s));
}

// Moving a handle moves the ownership: only the last owner's drop kills, and
// assigning over a live handle kills the process it held.
TEST(ManagedProcess, MoveTransfersOwnership) {
    auto a = spawn_ok("sleep", {"30"});
    auto b = spawn_ok("sleep", {"30"});
    std::uint32_t a_pid = a.pid, b_pid = b.pid;
    std::vector<ManagedProcess> owners;
    owners.push_back(std::move(a));
    EXPECT_EQ(a.pid, 0u);
    EXPECT_TRUE(a.kill().ok());  // the moved-from handle owns nothing
    EXPECT_TRUE(vesk_testing::process_running(static_cast<int>(a_pid)));
    owners[0] = std::move(b);
    EXPECT_TRUE(eventually([&] { return gone(a_pid); }, 1s));
    EXPECT_TRUE(vesk_testing::process_running(static_cast<int>(b_pid)));
    owners.clear();
    EXPECT_TRUE(eventually([&] { return gone(b_pid); }, 1s));
}

}  // namespace
