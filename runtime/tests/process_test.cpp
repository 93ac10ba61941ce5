#include "runtime/src/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <atomic>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/wait.hpp"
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

    // sleep opens files of its own for a moment while it starts (its
    // locale): a descriptor of ours would stay.
    auto fds = [&] {
        std::set<std::string> open;
        for (const auto& entry : std::filesystem::directory_iterator(proc(pid, "fd")))
            open.insert(entry.path().filename().string());
        return open;
    };
    const std::set<std::string> standard{"0", "1", "2"};
    EXPECT_TRUE(eventually([&] { return fds() == standard; })) << testing::PrintToString(fds());
    EXPECT_EQ(std::filesystem::read_symlink(proc(pid, "fd/1")), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(proc(pid, "fd/2")), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(proc(pid, "fd/0")), "/dev/null");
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

// A child that ends by itself is reaped at once, while its handle lives on
// with its status; a kill then signals nothing and succeeds.
TEST(ManagedProcess, ExitedChildIsReapedAtOnceAndKeepsItsStatus) {
    struct Case {
        std::string script;
        int status;
    };
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3 << 8}, Case{"kill -9 $$", SIGKILL}}) {
        auto p = spawn_ok("sh", {"-c", c.script});
        ASSERT_TRUE(eventually([&] { return gone(p.pid); })) << c.script << ": state " << state_of(p.pid);
        EXPECT_TRUE(p.exited());
        EXPECT_EQ(p.wait_status(), c.status) << c.script;
        ASSERT_TRUE(p.kill().ok());
        EXPECT_EQ(p.wait_status(), c.status) << c.script;
    }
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

// The pids of the processes in group `pgid` that have not ended.
std::set<std::uint32_t> live_group(std::uint32_t pgid) {
    std::set<std::uint32_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = vesk_testing::read_file(entry.path().string() + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (rest >> state >> ppid >> pgrp && pgrp == static_cast<long>(pgid) && state != 'Z' && state != 'X')
            out.insert(static_cast<std::uint32_t>(std::stoul(name)));
    }
    return out;
}

// An own-group child leads a group, and whatever it started ends with it:
// through a kill (SIGTERM, or SIGKILL after the grace period for what
// ignores SIGTERM), through kill_all, and through dropping the handle.
TEST(ManagedProcess, OwnGroupEndsWithEveryMember) {
    enum class End { Kill, KillAll, Drop };
    struct Case {
        std::string script;
        End end;
    };
    const std::string polite = "sleep 1001 & sleep 1002 & wait";
    const std::string stubborn = "trap '' TERM; sleep 1001 & sleep 1002 & while :; do wait; done";
    for (const Case& c : {Case{polite, End::Kill}, Case{stubborn, End::Kill}, Case{polite, End::KillAll},
                          Case{stubborn, End::Drop}}) {
        auto p = ManagedProcess::spawn("sh", {"-c", c.script}, {}, {.own_group = true});
        ASSERT_TRUE(p.ok()) << p.error().text();
        const std::uint32_t leader = p->pid;
        EXPECT_EQ(status_field(leader, "NSpgid"), std::to_string(leader));
        ASSERT_TRUE(eventually([&] { return live_group(leader).size() == 3; })) << c.script;
        const std::set<std::uint32_t> members = live_group(leader);
        switch (c.end) {
            case End::Kill:
                ASSERT_TRUE(p->kill().ok());
                EXPECT_TRUE(live_group(leader).empty()) << c.script;
                EXPECT_TRUE(p->exited());
                break;
            case End::KillAll: {
                std::vector<ManagedProcess> all;
                all.push_back(std::move(p).value());
                all.push_back(spawn_ok("sleep", {"1003"}));
                const std::uint32_t other = all[1].pid;
                ManagedProcess::kill_all(all);
                EXPECT_TRUE(live_group(leader).empty()) << c.script;
                EXPECT_TRUE(gone(other));
                break;
            }
            case End::Drop: {
                ManagedProcess dropped = std::move(p).value();
            }
                EXPECT_TRUE(eventually([&] { return live_group(leader).empty(); }, 2s)) << c.script;
                break;
        }
        for (std::uint32_t pid : members) EXPECT_NE(state_of(pid), 'S') << c.script << " " << pid;
    }
}

// The after-exit action runs once the process is reaped, before a kill
// returns, also when the process had ended before the action was set.
TEST(ManagedProcess, AfterExitActionRunsOnceReaped) {
    for (bool ended_first : {false, true}) {
        auto p = spawn_ok(ended_first ? "true" : "sleep", ended_first ? std::vector<std::string>{}
                                                                      : std::vector<std::string>{"30"});
        if (ended_first) {
            ASSERT_TRUE(eventually([&] { return p.exited(); }));
        }
        std::atomic<int> runs{0};
        std::atomic<bool> was_reaped{false};
        const std::uint32_t pid = p.pid;
        p.after_exit([&] {
            was_reaped = gone(pid);
            ++runs;
        });
        ASSERT_TRUE(p.kill().ok());
        EXPECT_EQ(runs.load(), 1) << ended_first;
        EXPECT_TRUE(was_reaped.load()) << ended_first;
        EXPECT_TRUE(p.kill().ok());
        EXPECT_EQ(runs.load(), 1);
    }
}

// What a handle still owns is killed by kill_every_owned_process; what was
// killed through its handle already is not counted.
TEST(ManagedProcess, KillEveryOwnedProcessEndsWhatHandlesStillOwn) {
    auto killed = spawn_ok("sleep", {"30"});
    ASSERT_TRUE(killed.kill().ok());
    auto owned = spawn_ok("sleep", {"30"});
    auto group = ManagedProcess::spawn("sh", {"-c", "sleep 1001 & wait"}, {}, {.own_group = true});
    ASSERT_TRUE(group.ok());
    ASSERT_TRUE(eventually([&] { return live_group(group->pid).size() == 2; }));
    EXPECT_EQ(vesk_runtime::process::kill_every_owned_process(), 2u);
    EXPECT_TRUE(gone(owned.pid));
    EXPECT_TRUE(gone(group->pid));
    EXPECT_TRUE(eventually([&] { return live_group(group->pid).empty(); }));
}

// Whether the process behind `pidfd` ends within `limit`.
bool ends_within(int pidfd, std::chrono::milliseconds limit) {
    pollfd fd{pidfd, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(limit.count())) == 1;
}

// A child started on a thread that has ended since lives on while its
// owner lives, and dies with the owner however the owner ends, here killed
// outright with no chance to drop its handles.
TEST(ManagedProcess, ChildOutlivesItsStartingThreadButNotItsOwner) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        // The owner: starts the child on a thread of its own that then
        // ends, keeps the handle, and tells the child's pid.
        std::optional<ManagedProcess> held;
        std::thread([&] {
            auto p = ManagedProcess::spawn("sleep", {"600"}, {});
            if (p.ok()) held.emplace(std::move(p).value());
        }).join();
        const std::uint32_t pid = held ? held->pid : 0;
        if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
        for (;;) pause();
    }
    close(report[1]);
    std::uint32_t pid = 0;
    pollfd ready{report[0], POLLIN, 0};
    const bool told = poll(&ready, 1, 20000) == 1 && read(report[0], &pid, sizeof pid) == sizeof pid;
    close(report[0]);
    const int pidfd = told && pid != 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)) : -1;
    EXPECT_GE(pidfd, 0) << "the owner started no child";
    if (pidfd >= 0) {
        EXPECT_FALSE(ends_within(pidfd, 1s)) << "the child ended with the thread that started it";
        EXPECT_EQ(status_field(pid, "PPid"), std::to_string(owner));
    }
    ::kill(owner, SIGKILL);
    ASSERT_EQ(waitpid(owner, nullptr, 0), owner);
    if (pidfd >= 0) {
        EXPECT_TRUE(ends_within(pidfd, 3s)) << "the child outlived its owner";
        (void)syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
        close(pidfd);
    }
}

}  // namespace
