// A spoke: the thread that ties one X display's CLIPBOARD selection to the
// hub. It owns the selection while the hub has text the display has not
// seen, serves that text, and while it does not own the selection reads the
// display's clipboard about once a second and hands changes to the hub.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "runtime/src/clipboard/hub_shared.hpp"

namespace vesk_runtime::clipboard {

// How long a quiet spoke sleeps at most between rounds.
inline constexpr std::chrono::milliseconds kSpokeWait{50};
// How often a spoke that does not own the selection reads its display.
inline constexpr std::chrono::milliseconds kPollInterval{1000};

// The thread body. The desktop spoke (the user's own display) submits with
// origin kOriginDesktop and never takes over text copied on a managed
// display; a managed spoke submits with origin kOriginManaged. Returns when
// `stop` is raised, or at once when the display cannot be opened.
void run_spoke(std::shared_ptr<HubShared> hub, std::string display, bool desktop,
               std::shared_ptr<const std::atomic<bool>> stop);

}  // namespace vesk_runtime::clipboard
