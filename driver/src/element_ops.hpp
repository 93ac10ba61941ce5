// The two driver operations that do more than forward: the element click
// (accessibility action for the left button, pointer click at the frame
// centre for the others) and text input that falls back to an accessible
// write when the target's focused widget does not take key events.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/driver.hpp"
#include "core/src/error.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/element_actions.hpp"
#include "state/src/text_writing.hpp"

namespace vesk_driver {

// The centre of a frame: x + w/2, y + h/2 with w and h read as signed 32-bit
// values and halved toward zero; the sums wrap instead of overflowing.
std::pair<std::int32_t, std::int32_t> frame_centre(const vesk_core::Bounds& frame);

// The size of the display's screen, for the check that a frame is usable.
using ScreenSize = std::function<vesk_core::Result<std::pair<std::uint32_t, std::uint32_t>>()>;

struct ElementOps {
    const vesk_state::A11yServices& services;
    const vesk_core::InputDriver& input;
    const vesk_core::A11yDriver& a11y;
    ScreenSize screen_size;
    std::chrono::milliseconds pause = vesk_state::atspi::action_pause;

    // Left: the element's own action. Right and middle: a pointer click at
    // the centre of its frame, refused (InvalidArgument) when the frame has
    // no positive size or its centre lies off the screen.
    vesk_core::Status click_element(std::uint32_t pid, std::uint64_t index, vesk_core::MouseButton button) const;
    // Key events, then, with a pid, an accessible write of the text when the
    // process's focused widget is known not to take text. A check that
    // fails or meets its bounds leaves the key events alone; an application
    // that does not answer the check gives the bounds error. With a pid,
    // text with U+0000 is refused before any key is sent.
    vesk_core::Status type_text(std::optional<std::uint32_t> pid, std::string_view text) const;
};

}  // namespace vesk_driver
