// The accept loop of the real daemon under a shortage of descriptors, and
// the descriptors it holds.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;

std::set<int> open_descriptors(pid_t pid) {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

TEST(ServerAccept, OutOfDescriptorsWaitsInsteadOfEndingTheDaemon) {
    DaemonProcess daemon;
    // Once the daemon's descriptors are settled (the start-up probe's
    // connection closed), the lowest free number becomes the limit: the
    // next accept fails with EMFILE.
    auto fds = open_descriptors(daemon.pid());
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(50ms);
        auto again = open_descriptors(daemon.pid());
        if (again == fds) break;
        fds = again;
    }
    int lowest_free = 0;
    while (fds.count(lowest_free)) ++lowest_free;
    rlimit old_limit{};
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, nullptr, &old_limit), 0);
    rlimit tight = old_limit;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    LineClient first(daemon.socket_path());
    LineClient second(daemon.socket_path());
    ASSERT_TRUE(first.connected());
    first.send_line(R"({"id":1,"method":"initialize"})");
    second.send_line(R"({"id":2,"method":"initialize"})");
    const std::string line = "accept failed, retrying: Too many open files (os error 24)\n";
    bool reported = false;
    for (int i = 0; i < 1000 && !reported; ++i) {
        reported = daemon.stderr_text().find(line) != std::string::npos;
        if (!reported) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reported) << daemon.stderr_text();
    std::this_thread::sleep_for(300ms);  // several retries

    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &old_limit, nullptr), 0);
    EXPECT_EQ(nlohmann::json::parse(first.read_line().value_or("null"))["id"], 1);
    EXPECT_EQ(nlohmann::json::parse(second.read_line().value_or("null"))["id"], 2);
    EXPECT_EQ(count(daemon.stderr_text(), "accept failed"), 1u) << daemon.stderr_text();
    EXPECT_EQ(daemon.terminate(), 0);
}

TEST(ServerAccept, EveryDescriptorOfTheDaemonIsCloseOnExec) {
    DaemonProcess daemon;
    LineClient client(daemon.socket_path());
    client.send_line(R"({"id":1,"method":"initialize"})");
    ASSERT_TRUE(client.read_line());  // the accepted connection is open now
    const pid_t pid = daemon.pid();
    for (int fd : open_descriptors(pid)) {
        if (fd <= 2) continue;
        const std::string info = vesk_testing::read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
        // A descriptor the daemon closed since it was listed (a file it read
        // for a moment) is inherited by nobody.
        if (info.empty()) continue;
        auto pos = info.find("flags:");
        ASSERT_NE(pos, std::string::npos) << info;
        unsigned long flags = std::stoul(info.substr(pos + 6), nullptr, 8);
        EXPECT_NE(flags & 02000000ul, 0ul) << "descriptor " << fd << " is inherited by children: " << info;
    }
}

}  // namespace
