#include "core/src/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vesk_core::CallScope;
using vesk_core::CancelToken;

// A wait of any length, also one whose end would overflow the clock, ends
// as soon as another thread cancels the token, and a cancelled token stays
// cancelled: later waits end at once.
TEST(CancelToken, CancelEndsWaitsOfAnyLength) {
    for (std::uint64_t ms : {std::uint64_t{60000}, std::uint64_t{18446744073709551615ULL}}) {
        CancelToken token;
        std::thread canceller([&] {
            std::this_thread::sleep_for(50ms);
            token.cancel();
        });
        EXPECT_FALSE(token.sleep_ms(ms)) << ms;
        canceller.join();
        EXPECT_TRUE(token.cancelled());
        EXPECT_FALSE(token.sleep_ms(ms)) << ms;
    }
    CancelToken quiet;
    EXPECT_TRUE(quiet.sleep_ms(0));
    EXPECT_TRUE(quiet.sleep_ms(5));
}

// Pauses and checks use the token of the call on the calling thread only,
// and the scope ends with the call.
TEST(CallScope, PausesFollowTheTokenOfTheCallOnThisThread) {
    CancelToken token;
    token.cancel();
    EXPECT_FALSE(vesk_core::call_cancelled());
    EXPECT_TRUE(vesk_core::call_pause_ms(1));
    {
        CallScope scope(&token);
        EXPECT_TRUE(vesk_core::call_cancelled());
        EXPECT_FALSE(vesk_core::call_pause_ms(18446744073709551615ULL));
        bool elsewhere = true;
        std::thread([&] { elsewhere = vesk_core::call_cancelled(); }).join();
        EXPECT_FALSE(elsewhere);
        {
            CancelToken fresh;
            CallScope inner(&fresh);
            EXPECT_FALSE(vesk_core::call_cancelled());
        }
        EXPECT_TRUE(vesk_core::call_cancelled());
    }
    EXPECT_FALSE(vesk_core::call_cancelled());
}

// A wait that the token cannot wake is woken by an action: it runs when
// the call is cancelled (once, on the cancelling thread), at once when the
// call is cancelled already, and never after its scope ended.
TEST(OnCallCancel, RunsOnceWhenTheCallIsCancelledAndNeverAfterItsScope) {
    std::atomic<int> runs{0};
    const auto count = [&] { ++runs; };
    {
        vesk_core::OnCallCancel outside(count);  // no call on this thread
    }
    CancelToken token;
    CallScope scope(&token);
    {
        vesk_core::OnCallCancel ended(count);
    }
    std::thread::id ran_on;
    vesk_core::OnCallCancel live([&] {
        ++runs;
        ran_on = std::this_thread::get_id();
    });
    EXPECT_EQ(runs, 0);
    std::thread canceller([&] { token.cancel(); });
    canceller.join();
    EXPECT_EQ(runs, 1);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    token.cancel();  // sticky: nothing runs twice
    EXPECT_EQ(runs, 1);
    vesk_core::OnCallCancel late(count);
    EXPECT_EQ(runs, 2);
}

}  // namespace
