// A process's first X connections made by several threads at the same
// moment, as the daemon does when a tool call and a clipboard thread open
// the same display together. Connection set-up reads the default authority
// file name that libXau keeps in one buffer of its own; the threads must
// not tear it from under each other (heap corruption that aborts a thread
// or the whole process, at random and only now and then).
//
// Only a fresh process shows it: the test binary runs itself again as the
// helper below, once per round, with nothing X-related done before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/src/x11.hpp"
#include "testing/daemon_process.hpp"
#include "testing/x_server.hpp"

namespace {

constexpr const char* kHelperDisplay = "VESK_TEST_CONNECT_AT_ONCE_DISPLAY";
constexpr int kThreads = 8;
constexpr int kRounds = 1000;
constexpr int kRunners = 4;

// The helper: every thread opens its connection as soon as all are ready.
// Exit status 0 when every connection opened and nothing crashed.
int connect_at_once(const std::string& display) {
    // A spinning start line releases the threads closer together than a
    // sleeping one.
    std::atomic<int> waiting{kThreads};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            if (!vesk_core::x11::open_connection(display).ok()) failed.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    return failed.load() == 0 ? 0 : 2;
}

// Runs before main when the binary was started as the helper.
[[maybe_unused]] const bool helper_mode = [] {
    if (const char* display = std::getenv(kHelperDisplay)) std::_Exit(connect_at_once(display));
    return false;
}();

TEST(ConcurrentConnect, FirstConnectionsOfAProcessOpenedByManyThreadsAtOnce) {
    auto server = vesk_testing::XServer::start();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // HOME without XAUTHORITY: the authority file name is built from HOME,
    // the case that writes libXau's buffer.
    const auto env = vesk_testing::clean_environment({std::string(kHelperDisplay) + "=" + server->display()});
    // A round goes wrong rarely (about one in a hundred without the guard),
    // so there are many, a few at a time; the first failure ends them.
    std::atomic<int> next_round{0};
    std::atomic<int> failures{0};
    std::mutex mutex;
    std::string first_failure;
    std::vector<std::thread> runners;
    for (int i = 0; i < kRunners; ++i) {
        runners.emplace_back([&] {
            while (failures.load() == 0 && next_round.fetch_add(1) < kRounds) {
                auto r = vesk_testing::run_program({self}, env);
                if (r.status == 0) continue;
                std::lock_guard lock(mutex);
                if (failures.fetch_add(1) == 0) first_failure = "status " + std::to_string(r.status) + ": " + r.err;
            }
        });
    }
    for (auto& t : runners) t.join();
    EXPECT_EQ(failures.load(), 0) << "after " << std::min(next_round.load(), kRounds) << " rounds; first: "
                                  << first_failure;
}

}  // namespace
