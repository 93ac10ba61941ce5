// The part of the clipboard hub that its spoke threads share with it: the
// text with its version and origin, the change notification and the count
// of running spoke threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/src/clipboard.hpp"

namespace vesk_runtime::clipboard {

struct HubShared {
    // Text from the agent: always a new version.
    void set(std::string_view text);
    // Text read from a display: the new version when it differs from the
    // stored text (after truncation), nothing otherwise.
    std::optional<std::uint64_t> offer(std::string text, std::uint8_t origin);
    ClipboardState state() const;
    // Version and origin only, without copying the text.
    ClipboardState head() const;
    std::uint64_t version() const;
    // Returns when the version differs from `seen_version`, `stop` is raised
    // (checked on every wake), or the timeout runs out.
    void wait_for_change(std::uint64_t seen_version, std::chrono::milliseconds timeout,
                         const std::atomic<bool>* stop) const;
    // Wakes every waiter, so that spokes look at their stop flags.
    void wake_all();

    std::atomic<std::size_t> live_threads{0};

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string text_;
    std::uint64_t fingerprint_ = clipboard::fingerprint("");
    std::uint64_t version_ = 0;
    std::uint8_t origin_ = kOriginDesktop;
    std::uint64_t wakeups_ = 0;
};

}  // namespace vesk_runtime::clipboard
