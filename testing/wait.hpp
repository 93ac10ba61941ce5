// Waiting in tests for a condition that other processes make true.
#pragma once

#include <chrono>
#include <thread>

namespace vesk_testing {

// Polls `condition` every 10 ms until it holds or `limit` has passed;
// whether it held.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace vesk_testing
