// The gate that work changing what the daemon owns passes through: display
// creation, destruction, attachment and detachment, application launch and
// termination, and the session clean-up. The shutdown closes it and waits
// for the work inside, so that nothing a call holds in its hands (a display
// not registered yet, or one already taken out of the map) escapes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vesk_daemon::handlers {

class WorkGate {
public:
    // Enters unless the gate is closed; a successful enter is paired with
    // one leave.
    bool enter() {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        ++inside_;
        return true;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        if (--inside_ == 0) drained_.notify_all();
    }
    // Closes the gate for good and waits, at most `bound`, until every work
    // that entered has left. False when some is still inside.
    bool close_and_drain(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        closed_ = true;
        return drained_.wait_for(lock, bound, [&] { return inside_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable drained_;
    std::size_t inside_ = 0;
    bool closed_ = false;
};

// One pass through the gate, left when dropped; `entered` is false when the
// gate was closed already.
class GatePass {
public:
    explicit GatePass(WorkGate& gate) : gate_(gate), entered_(gate.enter()) {}
    ~GatePass() {
        if (entered_) gate_.leave();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    bool entered() const { return entered_; }

private:
    WorkGate& gate_;
    bool entered_;
};

}  // namespace vesk_daemon::handlers
