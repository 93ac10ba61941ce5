// A spoke: the thread that ties one X display's CLIPBOARD selection to the
// hub. It owns the selection while the hub has text the display has not
// seen, serves that text, and while it does not own the selection reads the
// display's clipboard about once a second and hands changes to the hub.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/src/clipboard/hub_shared.hpp"

namespace vesk_runtime::clipboard {

// What a spoke thread shares with the hub that started it: the stop flag
// its owner raises, and the news that the thread has ended (its X
// connections closed).
class SpokeSignal {
public:
    std::atomic<bool> stop{false};

    void mark_ended();
    // True when the thread ended within the timeout.
    bool wait_ended(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
};

// How long a quiet spoke sleeps at most between rounds.
inline constexpr std::chrono::milliseconds kSpokeWait{50};
// How often a spoke that does not own the selection reads its display.
inline constexpr std::chrono::milliseconds kPollInterval{1000};

// The thread body. The desktop spoke (the user's own display) submits with
// origin kOriginDesktop and never takes over text copied on a managed
// display; a managed spoke submits with origin kOriginManaged. Returns when
// its stop flag is raised, or at once when the display cannot be opened. The
// thread owns shares of everything it touches.
void run_spoke(std::shared_ptr<HubShared> hub, std::string display, bool desktop,
               std::shared_ptr<SpokeSignal> signal);

}  // namespace vesk_runtime::clipboard
