// Keeps a test's own programs from taking the machine: a thread samples the
// resident memory of a process and of all its descendants, and kills them
// all when the sum passes a bound or the test's time bound passes, so that a
// regression fails the test instead of exhausting a shared machine.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace vesk_testing {

struct WatchLimits {
    // Resident bytes of the process and its descendants together.
    std::size_t max_bytes = std::size_t{1} << 30;
    // From the start of the watch.
    std::chrono::milliseconds max_time = std::chrono::seconds(120);
};

class ProcessWatch {
public:
    // Watches `root` and its descendants. When `root` is this test process,
    // a trip kills the descendants and then the test process itself, after
    // writing the reason to standard error.
    explicit ProcessWatch(pid_t root, WatchLimits limits = {});
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Stops watching (the destructor does too).
    void stop();
    // Why the watch killed, empty while it has not.
    std::string tripped() const;
    // The largest sum of resident bytes seen so far.
    std::size_t peak_bytes() const { return peak_.load(); }
    // The resident bytes of `root` and its descendants now.
    static std::size_t tree_bytes(pid_t root);

private:
    void run();
    void trip(const std::string& why);

    pid_t root_;
    WatchLimits limits_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> peak_{0};
    mutable std::mutex mutex_;
    std::string tripped_;
    std::thread thread_;
};

}  // namespace vesk_testing
