// The executable's commands as a user runs them: streams, texts, statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/tests/cli_test_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"

namespace {

using vesk_cli_testing::env_with_path;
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

TEST(CliCommands, StatusReportsWhetherTheSocketFileExists) {
    TempDir dir;
    const std::string socket = dir.file("vesk-run.sock");
    auto status = [&](const std::vector<std::string>& env_extra = {}, bool with_option = true) {
        std::vector<std::string> argv = {vesk_binary(), "status"};
        if (with_option) argv.insert(argv.end(), {"--socket", socket});
        return run_program(argv, clean_environment(env_extra));
    };
    auto r = status();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "stopped\n");
    EXPECT_EQ(r.err, "");

    write(socket, "any file counts");
    r = status();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "running\n");

    // The socket path can come from the environment.
    r = status({"VESK_SOCKET_PATH=" + socket}, false);
    EXPECT_EQ(r.out, "running\n");
    r = status({"XDG_RUNTIME_DIR=" + dir.path().string()}, false);
    EXPECT_EQ(r.out, "running\n");

    // A dangling link is stopped.
    std::filesystem::remove(socket);
    std::filesystem::create_symlink(dir.file("missing"), socket);
    r = status();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "stopped\n");
}

// `stop` with a recording `kill` first on PATH.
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

TEST_F(StopCommand, SignalsThePidOfThePidFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" 4242 \n", "4242"},
        {"+77", "77"},
        {"2147483647", "2147483647"},
    };
    for (const auto& [content, pid] : cases) {
        write(pid_file_, content);
        ASSERT_TRUE(make_stale_socket(socket_));
        std::filesystem::remove(record_);
        auto r = stop();
        SCOPED_TRACE(content);
        EXPECT_EQ(r.status, 0);
        // Whatever kill prints reaches the user; its status is ignored.
        EXPECT_EQ(r.out, "kill-said-this\nstopped daemon " + pid + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(record_), "-TERM " + pid + "\n");
        EXPECT_FALSE(std::filesystem::exists(pid_file_));
        EXPECT_FALSE(std::filesystem::exists(socket_));
    }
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
}

TEST_F(StopCommand, LeavesARegularFileAtTheSocketPath) {
    write(pid_file_, "4242");
    write(socket_, "not a socket");
    auto r = stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(socket_), "not a socket");
    EXPECT_FALSE(std::filesystem::exists(pid_file_));
}

TEST(CliCommands, StopWithoutKillOnPathStillRemovesTheFiles) {
    TempDir dir;
    const std::string socket = dir.file("s.sock");
    write(dir.file("s.pid"), "4242");
    ASSERT_TRUE(make_stale_socket(socket));
    auto r = run_program({vesk_binary(), "stop", "--socket", socket}, env_with_path(dir.file("none")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "stopped daemon 4242\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.pid")));
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(CliCommands, ArgumentThatIsNotUtf8IsAnInternalFailure) {
    auto r = run_program({vesk_binary(), "status", "--socket", "/tmp/\xff"}, clean_environment());
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos) << r.err;
}

}  // namespace
