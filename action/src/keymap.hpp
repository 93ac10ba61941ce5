// Keysyms and keycodes: key names and characters to keysyms (through
// libxkbcommon's keysym table) and keysyms to keycodes of the server's
// current keyboard mapping, which is only read, never changed.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"

namespace vesk_action {

inline constexpr xcb_keysym_t keysym_shift_l = 0xFFE1;
inline constexpr xcb_keysym_t keysym_return = 0xFF0D;

// The core keyboard mapping of keycodes 8 to 255: row k of `keysyms` holds
// `keysyms_per_keycode` entries for keycode 8 + k (the last row may be
// short). Column 0 is the unshifted keysym, column 1 the shifted one.
struct KeyboardMapping {
    std::uint8_t keysyms_per_keycode = 0;
    std::vector<xcb_keysym_t> keysyms;
};

struct KeycodeMatch {
    xcb_keycode_t keycode;
    // True when the keysym was found in column 1 (needs Shift).
    bool shifted;
    bool operator==(const KeycodeMatch&) const = default;
};

// The first keycode, from 8 up, whose column 0 or (then) column 1 holds the
// keysym. Later columns are not searched.
std::optional<KeycodeMatch> find_keycode(const KeyboardMapping& mapping, xcb_keysym_t keysym);

// The keysym of a keysym name such as "Return", "F5" or "a" (exact case);
// nothing for a name the table does not know.
std::optional<xcb_keysym_t> keysym_from_name(std::string_view name);

// The keysym of a Unicode character; nothing when it has none. Line feed
// and carriage return give Return.
std::optional<xcb_keysym_t> keysym_from_char(char32_t code_point);

// The keysym of a key name: its keysym name, or, for a name that is exactly
// one character and no keysym name, that character's keysym. Fails with
// InvalidArgument "unknown key: " + name.
vesk_core::Result<xcb_keysym_t> resolve_key_name(std::string_view name);

}  // namespace vesk_action
