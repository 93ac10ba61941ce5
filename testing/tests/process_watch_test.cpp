// The watch that keeps tests from taking the machine must really kill.
#include "testing/process_watch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace vesk_testing {
namespace {

using namespace std::chrono_literals;

// A shell whose child runs `command`, so that the watched tree has depth.
pid_t start_shell(const std::string& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", (command + "; sleep 30").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    return eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
}

TEST(ProcessWatch, KillsATreeWhoseMemoryPassesTheBound) {
    const std::string python = require_program("python3");
    // A grandchild that holds 300 MB resident, against a bound of 100 MB.
    const pid_t shell = start_shell(python + " -c 'import time; b = bytearray(300 << 20); time.sleep(30)'");
    ProcessWatch watch(shell, {100u << 20, 60s});
    ASSERT_TRUE(reaped_within(shell, 20s)) << "the watch did not kill the shell";
    EXPECT_NE(watch.tripped().find("resident memory"), std::string::npos) << watch.tripped();
    EXPECT_GT(watch.peak_bytes(), std::size_t{100} << 20);
}

TEST(ProcessWatch, KillsATreeThatOutlivesTheTimeBound) {
    const pid_t shell = start_shell("sleep 30");
    ProcessWatch watch(shell, {std::size_t{1} << 30, 300ms});
    ASSERT_TRUE(reaped_within(shell, 10s));
    EXPECT_NE(watch.tripped().find("time bound"), std::string::npos) << watch.tripped();
}

TEST(ProcessWatch, LeavesAModestTreeAlone) {
    const pid_t shell = start_shell("exec sleep 30");
    {
        ProcessWatch watch(shell, {std::size_t{1} << 30, 60s});
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(watch.tripped(), "");
        EXPECT_GT(watch.peak_bytes(), 0u);
    }
    ::kill(shell, SIGKILL);
    EXPECT_TRUE(reaped_within(shell, 10s));
}

}  // namespace
}  // namespace vesk_testing
