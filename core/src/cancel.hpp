// Telling a running call that nobody waits for its answer any more. The
// connection that runs a call gives it a token (CallScope) and cancels the
// token when its client hangs up; the long waits inside a call (pauses,
// repeated input) look at the token of the call on their thread and stop
// early.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/src/error.hpp"

namespace vesk_core {

class CancelToken {
public:
    // Sticky: once cancelled, a token stays cancelled.
    void cancel();
    bool cancelled() const;
    // Sleeps `ms` milliseconds (any amount, without overflow) unless the
    // token is cancelled first; false when it was.
    bool sleep_ms(std::uint64_t ms) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

// Makes `token` the token of the calls on this thread while it lives.
class CallScope {
public:
    explicit CallScope(const CancelToken* token);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    const CancelToken* previous_;
};

// Whether the call running on this thread has been cancelled (never, on a
// thread without a call).
bool call_cancelled();

// Sleeps `ms` milliseconds unless the call on this thread is cancelled
// first; false when it was.
bool call_pause_ms(std::uint64_t ms);

// The error with which a cancelled call ends.
VeskError call_cancelled_error();

}  // namespace vesk_core
