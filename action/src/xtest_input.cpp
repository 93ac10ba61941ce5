#include "action/src/xtest_input.hpp"

#include <cstdio>

#include "action/src/keymap.hpp"
#include "action/src/raw_input.hpp"
#include "core/src/utf8.hpp"
#include "action/src/x11_job.hpp"
#include "core/src/x11.hpp"

namespace vesk_action {
namespace {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;
using vesk_core::x11::Connection;

std::string hex(xcb_keysym_t keysym) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(keysym));
    return buf;
}

Status tap(const Connection& conn, xcb_keycode_t keycode) {
    VESK_TRY(raw::press(conn, keycode, true));
    return raw::press(conn, keycode, false);
}

// Types each character in turn; a failing character stops the text after
// the ones before it were typed. Delivers at the end.
Status type_characters(const Connection& conn, std::string_view text) {
    auto mapping = raw::get_mapping(conn);
    if (!mapping) return mapping.take_error();
    for (std::size_t pos = 0; pos < text.size();) {
        // An ill-formed byte is typed as U+FFFD, one for each byte.
        const auto ch = vesk_core::utf8::decode_at(text, pos);
        const std::string_view bytes = text.substr(pos, ch.valid ? ch.length : 1);
        pos += bytes.size();
        // A CR LF pair is one line break.
        if (ch.code_point == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
        const auto keysym = keysym_from_char(ch.code_point);
        if (!keysym) return VeskError::invalid_argument("unknown character: " + std::string(bytes));
        const auto match = find_keycode(*mapping, *keysym);
        if (!match) return VeskError::invalid_argument("no keycode for keysym 0x" + hex(*keysym));
        if (!match->shifted) {
            VESK_TRY(tap(conn, match->keycode));
            continue;
        }
        const auto shift = find_keycode(*mapping, keysym_shift_l);
        if (!shift) return VeskError::invalid_argument("no Shift keycode");
        VESK_TRY(raw::press(conn, shift->keycode, true));
        VESK_TRY(tap(conn, match->keycode));
        VESK_TRY(raw::press(conn, shift->keycode, false));
    }
    return raw::deliver(conn);
}

}  // namespace

Result<XtestInput> XtestInput::create(std::string_view display) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return conn.take_error();
    return XtestInput(std::string(display));
}

Status XtestInput::click(std::int32_t x, std::int32_t y, vesk_core::MouseButton button, std::uint32_t count) const {
    return with_connection(display_, [&](const Connection& conn) -> Status {
        VESK_TRY(raw::click(conn, conn.root(), x, y, button, count));
        return raw::deliver(conn);
    });
}

Status XtestInput::move_mouse(std::int32_t x, std::int32_t y) const {
    return with_connection(display_, [&](const Connection& conn) { return raw::move_to(conn, conn.root(), x, y); });
}

Status XtestInput::scroll(std::int32_t dx, std::int32_t dy) const {
    return with_connection(display_, [&](const Connection& conn) { return raw::wheel(conn, conn.root(), dx, dy); });
}

Status XtestInput::drag(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const {
    return with_connection(display_, [&](const Connection& conn) -> Status {
        const xcb_window_t root = conn.root();
        VESK_TRY(raw::move_to(conn, root, x1, y1));
        VESK_TRY(raw::button(conn, root, x1, y1, 1, true));
        VESK_TRY(raw::motion(conn, root, x2, y2));
        VESK_TRY(raw::button(conn, root, x2, y2, 1, false));
        return raw::deliver(conn);
    });
}

Status XtestInput::type_text(std::optional<std::uint32_t>, std::string_view text) const { return type_keys(text); }

Status XtestInput::type_keys(std::string_view text) const {
    return with_connection(display_, [&](const Connection& conn) { return type_characters(conn, text); });
}

Status XtestInput::key(std::string_view key, const std::vector<std::string>& modifiers) const {
    return with_connection(display_, [&](const Connection& conn) -> Status {
        auto mapping = raw::get_mapping(conn);
        if (!mapping) return mapping.take_error();

        // Resolve every name before the first event.
        auto keysym = resolve_key_name(key);
        if (!keysym) return keysym.take_error();
        const auto key_match = find_keycode(*mapping, *keysym);
        if (!key_match) return VeskError::invalid_argument("no keycode for key: " + std::string(key));

        std::vector<xcb_keycode_t> sequence;
        sequence.reserve(modifiers.size() + 1);
        for (const std::string& name : modifiers) {
            const auto sym = keysym_from_name(name);
            if (!sym) return VeskError::invalid_argument("unknown modifier: " + name);
            const auto match = find_keycode(*mapping, *sym);
            if (!match) return VeskError::invalid_argument("no keycode for modifier: " + name);
            sequence.push_back(match->keycode);
        }
        // The key goes down unshifted, whichever column it was found in.
        sequence.push_back(key_match->keycode);

        for (xcb_keycode_t code : sequence) VESK_TRY(raw::press(conn, code, true));
        for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) VESK_TRY(raw::press(conn, *it, false));
        return raw::deliver(conn);
    });
}

Result<std::pair<std::int32_t, std::int32_t>> XtestInput::get_cursor_position() const {
    return with_connection(display_, [&](const Connection& conn) -> Result<std::pair<std::int32_t, std::int32_t>> {
        auto r = conn.reply(xcb_query_pointer_reply, xcb_query_pointer(conn.get(), conn.root()));
        if (!r) return r.take_error();
        return std::pair<std::int32_t, std::int32_t>{(*r)->root_x, (*r)->root_y};
    });
}

}  // namespace vesk_action
