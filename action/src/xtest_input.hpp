// Pointer, wheel and keyboard input for one display: the pointer is warped,
// buttons, wheel clicks and keys are injected through the X test extension.
// Every operation opens its own connection, checks each request before the
// next, and ends with a flush and an input-focus round trip, so the server
// has processed the events when it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/driver.hpp"
#include "core/src/error.hpp"
#include "core/src/records.hpp"

namespace vesk_action {

class XtestInput final : public vesk_core::InputDriver {
public:
    // Proves that the display can be opened (the connection is closed again
    // at once) and keeps only its name.
    static vesk_core::Result<XtestInput> create(std::string_view display);

    const std::string& display() const { return display_; }

    // Coordinates travel in the protocol's 16-bit fields: values outside
    // -32768..32767 are saturated to the nearest bound, never wrapped.
    vesk_core::Status click(std::int32_t x, std::int32_t y, vesk_core::MouseButton button,
                            std::uint32_t count) const override;
    vesk_core::Status move_mouse(std::int32_t x, std::int32_t y) const override;
    // Vertical wheel clicks first (button 4 up, 5 down), then horizontal
    // (6 left, 7 right).
    vesk_core::Status scroll(std::int32_t dx, std::int32_t dy) const override;
    vesk_core::Status drag(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const override;
    // Types the text by key events; the pid is not used (see type_keys).
    vesk_core::Status type_text(std::optional<std::uint32_t> pid, std::string_view text) const override;
    // Presses the modifiers in order, then the key, and releases in reverse.
    // Every name is resolved before the first event is sent.
    vesk_core::Status key(std::string_view key, const std::vector<std::string>& modifiers) const override;
    vesk_core::Result<std::pair<std::int32_t, std::int32_t>> get_cursor_position() const override;

    // Types UTF-8 text character by character. Stops at the first character
    // that has no keysym or keycode and returns its error; the characters
    // before it have been typed. Line feed and carriage return press Return.
    vesk_core::Status type_keys(std::string_view text) const;

private:
    explicit XtestInput(std::string display) : display_(std::move(display)) {}
    std::string display_;
};

}  // namespace vesk_action
