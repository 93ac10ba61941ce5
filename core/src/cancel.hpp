// Telling a running call that nobody waits for its answer any more. The
// connection that runs a call gives it a token (CallScope) and cancels the
// token when its client hangs up; the long waits inside a call (pauses,
// repeated input) look at the token of the call on their thread and stop
// early, and a wait that the token cannot wake (on a child process, say)
// asks to be woken (OnCallCancel).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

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
    friend class OnCallCancel;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
    // Run by cancel(), under the lock; added and removed by OnCallCancel
    // through the const token of the call.
    mutable std::vector<std::pair<std::uint64_t, std::function<void()>>> actions_;
    mutable std::uint64_t next_action_ = 0;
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

// While it lives, `action` runs once when the call on this thread is
// cancelled: at once, here, when it is cancelled already, otherwise on the
// thread that cancels it. It runs under the token's lock, so it must be
// short (a write to an eventfd, say) and must not use the token; once this
// is destroyed it neither runs nor is running. Nothing happens on a thread
// without a call.
class OnCallCancel {
public:
    explicit OnCallCancel(std::function<void()> action);
    ~OnCallCancel();
    OnCallCancel(const OnCallCancel&) = delete;
    OnCallCancel& operator=(const OnCallCancel&) = delete;

private:
    const CancelToken* token_ = nullptr;
    std::uint64_t id_ = 0;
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
