// Input requests on an open connection. Every request is checked before the
// next is sent; failures are DisplayUnavailable (xerr). Coordinates are
// saturated to the protocol's signed 16-bit range.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include "action/src/keymap.hpp"
#include "core/src/error.hpp"
#include "core/src/records.hpp"
#include "core/src/x11.hpp"

namespace vesk_action::raw {

using vesk_core::Status;
using vesk_core::x11::Connection;

// Pause before each further click of a multiple click.
inline constexpr int multi_click_pause_ms = 50;

// X wheel buttons.
inline constexpr std::uint8_t wheel_up = 4;
inline constexpr std::uint8_t wheel_down = 5;
inline constexpr std::uint8_t wheel_left = 6;
inline constexpr std::uint8_t wheel_right = 7;

// A coordinate as the 16-bit request fields carry it: saturated, not wrapped.
std::int16_t coordinate(std::int32_t v);

// Flushes, then makes an input-focus round trip: when it returns the server
// has processed every earlier request of the connection.
Status deliver(const Connection& conn);

// Warps the pointer to (x, y), then delivers.
Status move_to(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y);

// Warps to (x, y), injects one press or release of X button `button` there,
// then delivers.
Status button(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y, std::uint8_t button,
              bool press);

// One or more press/release pairs at (x, y), 50 ms apart; counts 0 and 1
// both give one click. A cancelled call stops between clicks.
Status click(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y,
             vesk_core::MouseButton button, std::uint32_t count);

// One absolute motion event to (x, y).
Status motion(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y);

// Injects one key press or release.
Status press(const Connection& conn, xcb_keycode_t keycode, bool press);

// The wheel clicks of a scroll (vertical first, then horizontal), then
// delivers. A cancelled call stops between wheel clicks.
Status wheel(const Connection& conn, xcb_window_t root, std::int32_t dx, std::int32_t dy);

// The keyboard mapping of keycodes 8 to 255.
vesk_core::Result<KeyboardMapping> get_mapping(const Connection& conn);

}  // namespace vesk_action::raw
