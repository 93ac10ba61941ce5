#include "action/src/keymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <cstddef>
#include <string>

#include "core/src/utf8.hpp"

namespace vesk_action {

std::optional<KeycodeMatch> find_keycode(const KeyboardMapping& mapping, xcb_keysym_t keysym) {
    const std::size_t per = mapping.keysyms_per_keycode;
    const auto& syms = mapping.keysyms;
    if (per == 0 || syms.empty()) return std::nullopt;
    // Keycodes stop at 255 whatever length the list claims.
    for (std::size_t row = 0, code = 8; row * per < syms.size() && code <= 255; ++row, ++code) {
        const std::size_t start = row * per;
        const std::size_t entries = std::min(per, syms.size() - start);
        if (syms[start] == keysym) return KeycodeMatch{static_cast<xcb_keycode_t>(code), false};
        if (entries >= 2 && syms[start + 1] == keysym) return KeycodeMatch{static_cast<xcb_keycode_t>(code), true};
    }
    return std::nullopt;
}

std::optional<xcb_keysym_t> keysym_from_name(std::string_view name) {
    const std::string owned(name);
    const xkb_keysym_t sym = xkb_keysym_from_name(owned.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    return sym;
}

std::optional<xcb_keysym_t> keysym_from_char(char32_t code_point) {
    // The table maps line feed to Linefeed and carriage return to Return;
    // both end a line, which is the Return key on every keyboard.
    if (code_point == U'\n' || code_point == U'\r') return keysym_return;
    const xkb_keysym_t sym = xkb_utf32_to_keysym(code_point);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    return sym;
}

vesk_core::Result<xcb_keysym_t> resolve_key_name(std::string_view name) {
    if (auto sym = keysym_from_name(name)) return *sym;
    // Only a name of exactly one character stands for that character:
    // "Enter" or "ctrl+c" must not press their first letter.
    if (!name.empty()) {
        const auto first = vesk_core::utf8::decode_at(name, 0);
        if (first.valid && first.length == name.size()) {
            if (auto sym = keysym_from_char(first.code_point)) return *sym;
        }
    }
    return vesk_core::VeskError::invalid_argument("unknown key: " + std::string(name));
}

}  // namespace vesk_action
