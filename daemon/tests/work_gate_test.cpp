#include "daemon/src/handlers/work_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vesk_daemon::handlers::GatePass;
using vesk_daemon::handlers::WorkGate;

// Closing waits for the work inside to leave, refuses work from then on,
// and gives up on work that does not leave within the bound.
TEST(WorkGate, CloseWaitsForWorkInsideAndRefusesNewWork) {
    WorkGate gate;
    std::atomic<bool> inside{false};
    std::atomic<bool> left{false};
    std::thread work([&] {
        GatePass pass(gate);
        inside = pass.entered();
        std::this_thread::sleep_for(100ms);
        left = true;
    });
    while (!inside) std::this_thread::yield();
    EXPECT_TRUE(gate.close_and_drain(10s));
    EXPECT_TRUE(left.load());
    work.join();
    GatePass late(gate);
    EXPECT_FALSE(late.entered());

    WorkGate wedged;
    GatePass stuck(wedged);
    ASSERT_TRUE(stuck.entered());
    EXPECT_FALSE(wedged.close_and_drain(20ms));
    EXPECT_FALSE(wedged.enter());
}

}  // namespace
