// The clipboard hub: one clipboard text for the whole daemon, kept in step
// with the CLIPBOARD selection of every display it serves (one spoke thread
// per X display, see clipboard/spoke.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vesk_runtime::clipboard {

// Who made the last accepted change of the clipboard text.
inline constexpr std::uint8_t kOriginDesktop = 0;  // the spoke of the user's own display
inline constexpr std::uint8_t kOriginApi = 1;      // the agent (vesk_clipboard_set)
inline constexpr std::uint8_t kOriginManaged = 2;  // the spoke of a created or attached display

// The largest clipboard text, in bytes.
inline constexpr std::size_t kMaxTextBytes = 1048576;

// SipHash-1-3 (keys 0) of the length as 8 little-endian bytes, the bytes and 0xFF.
std::uint64_t fingerprint(std::string_view text);

// Cuts text longer than kMaxTextBytes at the last UTF-8 character boundary at
// or below the limit, writing "clipboard: content of N bytes truncated to
// 1048576" to standard error; shorter text comes back unchanged.
std::string truncate(std::string text);

// The clipboard as one lock hold saw it.
struct ClipboardState {
    std::string text;
    std::uint64_t version = 0;
    std::uint8_t origin = kOriginDesktop;
};

struct HubShared;

class ClipboardHub {
public:
    // The hub is always shared; spokes keep its state alive while they run.
    static std::shared_ptr<ClipboardHub> create();
    // Stops every spoke that is still registered, as stop_all does.
    ~ClipboardHub();
    ClipboardHub(const ClipboardHub&) = delete;
    ClipboardHub& operator=(const ClipboardHub&) = delete;

    // Text from the agent: always a new version (origin kOriginApi).
    void set(std::string_view text);
    // Text read from a display: stored as a new version with `origin` unless
    // it equals the current text (after truncation). True when stored.
    bool set_if_changed(std::string text, std::uint8_t origin);
    std::string get() const;
    std::uint64_t version() const;
    // Text, version and origin read together.
    ClipboardState state() const;
    // Returns when the version differs from `seen_version`, a spoke is
    // stopped, or the timeout runs out.
    void wait_for_change(std::uint64_t seen_version, std::chrono::milliseconds timeout) const;

    // Starts the spoke of a created or attached display. A spoke already
    // registered under the name is stopped (and its thread joined) first.
    void start_spoke(std::string_view display);
    // Starts the spoke of the user's own display unless a spoke of either
    // kind is registered under the name.
    void start_desktop_spoke(std::string_view display);
    // Stops the spoke registered under the name, if any, and waits for its
    // thread and its X connections to end: at most 5 seconds, after which a
    // thread held up by an X server that stopped answering is left to end by
    // itself (with a line on standard error).
    void stop(std::string_view display);
    // Stops every spoke and waits for their threads as stop does.
    void stop_all();

    // Whether a spoke is registered under the name (it stays registered when
    // its thread ended on its own because the display could not be opened).
    bool has_spoke(std::string_view display) const;
    // Spoke threads of this hub that are still running.
    std::size_t live_spoke_threads() const;

private:
    struct Registry;

    ClipboardHub();
    void start(std::string_view display, bool desktop);

    // Text, version and origin; spoke threads hold references of their own.
    std::shared_ptr<HubShared> shared_;
    // The registered spokes with their threads; only the hub touches it.
    std::unique_ptr<Registry> registry_;
};

}  // namespace vesk_runtime::clipboard
