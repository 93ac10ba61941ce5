// The MIT-MAGIC-COOKIE-1 cookies of the X servers that the daemon starts
// itself. Every X connection of the process goes through open_connection,
// which presents the cookie of a display listed here; any other display
// (an attached one, the user's desktop) is reached with the authority that
// the environment names (XAUTHORITY, or ~/.Xauthority).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_core::x11 {

inline constexpr std::string_view kCookieProtocol = "MIT-MAGIC-COOKIE-1";

using Cookie = std::array<std::uint8_t, 16>;

struct DisplayAuth {
    Cookie cookie{};
    // The authority file that holds the cookie, for the display's children.
    std::string file;
};

// Lists `display` (its exact name, ":N") with its cookie, replacing an
// earlier entry.
void remember_display_auth(std::string_view display, DisplayAuth auth);
// Removes the entry of `display`, if any.
void forget_display_auth(std::string_view display);
std::optional<DisplayAuth> display_auth(std::string_view display);

}  // namespace vesk_core::x11
