// The runtime root, one per daemon: the clipboard hub and the counter from
// which created displays take their numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vesk_runtime::clipboard {
class ClipboardHub;
}

namespace vesk_runtime {

class Runtime {
public:
    // A new clipboard hub serving no display yet; the counter starts at
    // first_display_number(getpid()).
    Runtime();

    // (pid mod 59400) + 100, so the first display is one of :100 to :59499.
    static std::uint32_t first_display_number(std::uint32_t pid);

    // Takes the next display number (one atomic fetch-and-add).
    std::uint32_t take_display_number() { return next_display.fetch_add(1); }

    // The user's desktop: $DISPLAY, or ":0" when it is unset or not valid
    // UTF-8 (an empty value is kept).
    static std::string desktop_display_name();

    // Starts the desktop clipboard spoke for desktop_display_name() unless a
    // spoke of that name is registered already.
    void ensure_desktop_spoke();

    std::shared_ptr<clipboard::ClipboardHub> clipboard;
    std::atomic<std::uint32_t> next_display;
};

}  // namespace vesk_runtime
