// The switch-on runs once per process: this program holds one test only,
// since the first call in a process decides what every later call sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "state/src/a11y.hpp"
#include "testing/session_bus.hpp"

namespace {

TEST(AdvertiseOnce, RunsOnceAndOnlyTheFirstCallerSeesItsFailure) {
    // No session bus: the step fails. Two callers at once: the step runs
    // once, one caller gets its failure, the other waits and gets success.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    vesk_core::Status first, second;
    std::thread a([&] { first = vesk_state::advertise_once(); });
    std::thread b([&] { second = vesk_state::advertise_once(); });
    a.join();
    b.join();
    EXPECT_NE(first.ok(), second.ok());
    const auto& failure = first.ok() ? second : first;
    ASSERT_FALSE(failure.ok());
    EXPECT_EQ(failure.error().kind(), vesk_core::VeskError::Kind::SpawnFailed);

    // A session bus now: nothing is tried again.
    auto session = vesk_testing::SessionBus::start();
    session->use_in_this_process();
    EXPECT_TRUE(vesk_state::advertise_once());
    EXPECT_EQ(session->status_property("ScreenReaderEnabled"), false);
    EXPECT_EQ(session->status_property("IsEnabled"), false);
}

}  // namespace
