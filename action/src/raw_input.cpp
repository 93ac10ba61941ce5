#include "action/src/raw_input.hpp"

#include <xcb/xtest.h>

#include <limits>

#include "core/src/cancel.hpp"
#include "core/src/numeric.hpp"

namespace vesk_action::raw {
namespace {

constexpr std::uint8_t fake_key_press = XCB_KEY_PRESS;            // 2
constexpr std::uint8_t fake_key_release = XCB_KEY_RELEASE;        // 3
constexpr std::uint8_t fake_button_press = XCB_BUTTON_PRESS;      // 4
constexpr std::uint8_t fake_button_release = XCB_BUTTON_RELEASE;  // 5
constexpr std::uint8_t fake_motion = XCB_MOTION_NOTIFY;           // 6

// Sending an XTEST request to a server without the extension would shut
// the connection down; ask first (libxcb caches the answer).
Status require_xtest(const Connection& conn) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn.get(), &xcb_test_id);
    if (!ext) {
        VESK_TRY(conn.status());
        return vesk_core::x11::xerr_connection(XCB_CONN_ERROR);
    }
    if (!ext->present) return vesk_core::x11::xerr_connection(XCB_CONN_CLOSED_EXT_NOTSUPPORTED);
    return vesk_core::ok();
}

Status fake_input(const Connection& conn, std::uint8_t type, std::uint8_t detail, xcb_window_t root,
                  std::int32_t x, std::int32_t y) {
    VESK_TRY(require_xtest(conn));
    return conn.check(
        xcb_test_fake_input_checked(conn.get(), type, detail, XCB_CURRENT_TIME, root, coordinate(x), coordinate(y), 0));
}

Status warp(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y) {
    return conn.check(
        xcb_warp_pointer_checked(conn.get(), XCB_NONE, root, 0, 0, 0, 0, coordinate(x), coordinate(y)));
}

Status wheel_clicks(const Connection& conn, xcb_window_t root, std::int32_t delta, std::uint8_t negative,
                    std::uint8_t positive) {
    // The smallest 32-bit value has no 32-bit magnitude: that axis sends
    // nothing.
    if (delta == 0 || delta == std::numeric_limits<std::int32_t>::min()) return vesk_core::ok();
    const std::uint8_t b = delta < 0 ? negative : positive;
    const std::int32_t clicks = delta < 0 ? -delta : delta;
    for (std::int32_t i = 0; i < clicks; ++i) {
        if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
        VESK_TRY(fake_input(conn, fake_button_press, b, root, 0, 0));
        VESK_TRY(fake_input(conn, fake_button_release, b, root, 0, 0));
    }
    return vesk_core::ok();
}

}  // namespace

std::int16_t coordinate(std::int32_t v) { return vesk_core::saturate_int<std::int16_t>(v); }

Status deliver(const Connection& conn) {
    VESK_TRY(conn.flush());
    return conn.sync();
}

Status move_to(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y) {
    VESK_TRY(warp(conn, root, x, y));
    return deliver(conn);
}

Status button(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y, std::uint8_t b,
              bool pressed) {
    VESK_TRY(warp(conn, root, x, y));
    VESK_TRY(fake_input(conn, pressed ? fake_button_press : fake_button_release, b, root, x, y));
    return deliver(conn);
}

Status click(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y,
             vesk_core::MouseButton mouse_button, std::uint32_t count) {
    const std::uint8_t b = vesk_core::x_button(mouse_button);
    VESK_TRY(button(conn, root, x, y, b, true));
    VESK_TRY(button(conn, root, x, y, b, false));
    for (std::uint32_t i = 1; i < count; ++i) {
        if (!vesk_core::call_pause_ms(multi_click_pause_ms)) return vesk_core::call_cancelled_error();
        VESK_TRY(button(conn, root, x, y, b, true));
        VESK_TRY(button(conn, root, x, y, b, false));
    }
    return vesk_core::ok();
}

Status motion(const Connection& conn, xcb_window_t root, std::int32_t x, std::int32_t y) {
    return fake_input(conn, fake_motion, 0, root, x, y);
}

Status press(const Connection& conn, xcb_keycode_t keycode, bool pressed) {
    return fake_input(conn, pressed ? fake_key_press : fake_key_release, keycode, XCB_NONE, 0, 0);
}

Status wheel(const Connection& conn, xcb_window_t root, std::int32_t dx, std::int32_t dy) {
    VESK_TRY(wheel_clicks(conn, root, dy, wheel_up, wheel_down));
    VESK_TRY(wheel_clicks(conn, root, dx, wheel_left, wheel_right));
    return deliver(conn);
}

vesk_core::Result<KeyboardMapping> get_mapping(const Connection& conn) {
    constexpr xcb_keycode_t first = 8;
    constexpr std::uint8_t count = 248;
    auto r = conn.reply(xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(conn.get(), first, count));
    if (!r) return r.take_error();
    const xcb_get_keyboard_mapping_reply_t* reply = r->get();
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    KeyboardMapping mapping;
    mapping.keysyms_per_keycode = reply->keysyms_per_keycode;
    if (length > 0) mapping.keysyms.assign(syms, syms + length);
    return mapping;
}

}  // namespace vesk_action::raw
