// Reading the CLIPBOARD text that another client owns on a display.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_runtime::clipboard {

// How long the owner may take to answer, and to send each step of an
// incremental transfer.
inline constexpr std::chrono::milliseconds kReplyTimeout{2000};
// How long a whole incremental transfer may take.
inline constexpr std::chrono::milliseconds kTransferTimeout{10000};
// How many bytes of a selection are read at most: enough to cut the text to
// the clipboard's limit on a character boundary afterwards.
inline constexpr std::size_t kReadLimitBytes = (1u << 20) + 4;

// Reads the CLIPBOARD text of the display through a connection of its own,
// asking for UTF8_STRING and following incremental (INCR) transfers.
// Accepts values of type UTF8_STRING or STRING, decoded as UTF-8 with
// invalid sequences replaced. Nothing when there is no owner, the owner is
// `ignore_owner`, the value is empty or of another type, on any X error, when
// the owner does not answer in time, or once `stop` is raised.
std::optional<std::string> read_display_clipboard(std::string_view display, const std::atomic<bool>* stop = nullptr,
                                                  std::uint32_t ignore_owner = 0);

}  // namespace vesk_runtime::clipboard
