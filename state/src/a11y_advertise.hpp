// Switching desktop accessibility on: the two status properties of the
// accessibility bus launcher on the session bus are made true, once per
// process, on a short-lived thread of its own (advertise_once, declared in
// state/src/a11y.hpp, is the entry).
#pragma once

#include <functional>
#include <string_view>

#include "core/src/error.hpp"

namespace vesk_state {

// The switch-on thread's name, and the part of it that Linux keeps (a
// thread name holds at most 15 bytes).
inline constexpr std::string_view advertise_thread_name = "vesk-a11y-advertise";
inline constexpr std::string_view advertise_thread_kernel_name = advertise_thread_name.substr(0, 15);

// The D-Bus work on the calling thread: for ScreenReaderEnabled, then
// IsEnabled, reads the property and writes true unless it read true. A
// failed write ends the work with SpawnFailed and the error reply's text;
// no session bus is SpawnFailed with the D-Bus client's text.
vesk_core::Status advertise_blocking();

// Runs `work` on a new thread with the switch-on thread's name and waits
// for it: SpawnFailed with the system's text when the thread cannot be
// made, SpawnFailed "a11y advertise thread panicked" when `work` throws.
vesk_core::Status run_on_advertise_thread(const std::function<vesk_core::Status()>& work);

}  // namespace vesk_state
