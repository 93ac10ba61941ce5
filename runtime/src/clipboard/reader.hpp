// Reading the CLIPBOARD text that another client owns on a display.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/x11.hpp"
#include "runtime/src/clipboard/selection_x.hpp"

namespace vesk_runtime::clipboard {

// How long the owner may take to answer, and to send each step of an
// incremental transfer.
inline constexpr std::chrono::milliseconds kReplyTimeout{2000};
// How long a whole incremental transfer may take.
inline constexpr std::chrono::milliseconds kTransferTimeout{10000};
// How many bytes of a selection are read at most: enough to cut the text to
// the clipboard's limit on a character boundary afterwards.
inline constexpr std::size_t kReadLimitBytes = (1u << 20) + 4;

// Reads a display's CLIPBOARD through a connection and a requestor window of
// its own, kept between reads (opened again after the display was lost).
// Owners are free to act on the requestor window after a transfer ends, so
// the window is not destroyed after each read.
class DisplayClipboardReader {
public:
    explicit DisplayClipboardReader(std::string display);
    ~DisplayClipboardReader();
    DisplayClipboardReader(const DisplayClipboardReader&) = delete;
    DisplayClipboardReader& operator=(const DisplayClipboardReader&) = delete;

    // Asks the owner for UTF8_STRING and follows incremental (INCR)
    // transfers. Accepts values of type UTF8_STRING or STRING, decoded as
    // UTF-8 with invalid sequences replaced. Nothing when there is no owner,
    // the owner is `ignore_owner`, the value is empty or of another type, on
    // any X error, when the owner does not answer in time, or once `stop` is
    // raised.
    std::optional<std::string> read(const std::atomic<bool>* stop = nullptr, xcb_window_t ignore_owner = 0);

private:
    bool connect();

    std::string display_;
    std::optional<vesk_core::x11::Connection> conn_;
    Atoms atoms_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace vesk_runtime::clipboard
