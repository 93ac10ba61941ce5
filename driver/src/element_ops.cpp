#include "driver/src/element_ops.hpp"

#include <string>

#include "core/src/cancel.hpp"
#include "core/src/nul_check.hpp"
#include "state/src/atspi_walk.hpp"

namespace vesk_driver {

using vesk_core::MouseButton;
using vesk_core::Status;
using vesk_core::VeskError;

std::pair<std::int32_t, std::int32_t> frame_centre(const vesk_core::Bounds& frame) {
    const auto half = [](std::uint32_t v) { return static_cast<std::int32_t>(v) / 2; };
    const auto wrap_add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    return {wrap_add(frame.x, half(frame.w)), wrap_add(frame.y, half(frame.h))};
}

Status ElementOps::click_element(std::uint32_t pid, std::uint64_t index, MouseButton button) const {
    if (button == MouseButton::Left) return vesk_state::atspi::perform_action(services, pid, index, pause);

    auto frame = a11y.element_frame(pid, index);
    if (!frame) return frame.take_error();
    auto screen = screen_size();
    if (!screen) return screen.take_error();
    // A frame read back as (-1, -1, -1, -1), or one far off the screen,
    // would otherwise send the click to some unrelated point.
    const auto [x, y] = frame_centre(*frame);
    const auto w = static_cast<std::int32_t>(frame->w);
    const auto h = static_cast<std::int32_t>(frame->h);
    const bool usable = w > 0 && h > 0 && x >= 0 && y >= 0 && static_cast<std::uint32_t>(x) < screen->first &&
                        static_cast<std::uint32_t>(y) < screen->second;
    if (!usable) {
        return VeskError::invalid_argument("element " + std::to_string(index) + " of pid " + std::to_string(pid) +
                                           " has no usable on-screen frame (x " + std::to_string(frame->x) +
                                           ", y " + std::to_string(frame->y) + ", w " + std::to_string(frame->w) +
                                           ", h " + std::to_string(frame->h) + ")");
    }
    return input.click(x, y, button, 1);
}

Status ElementOps::type_text(std::optional<std::uint32_t> pid, std::string_view text) const {
    // With a pid the text may be written through accessibility, which cannot
    // carry U+0000: refused before a single key is sent.
    if (pid) VESK_TRY(vesk_core::refuse_nul("text", text));
    VESK_TRY(input.type_text(pid, text));
    if (!pid) return vesk_core::ok();
    // The X server has handled the key events, but the application reads
    // them in its own time. Its focus is judged after a moment, so that the
    // focus change of an accessible write does not draw keys still in its
    // queue into the field as well.
    if (!vesk_core::call_pause_ms(static_cast<std::uint64_t>(pause.count()))) return vesk_core::call_cancelled_error();
    auto editable = vesk_state::atspi::focused_is_editable(services, *pid);
    // Only a search that examined the whole tree and found no focused
    // widget taking text leads to the accessible write; a failed or
    // incomplete one leaves the text as typed by key events. An application
    // that stopped answering is reported: the keys sent may never be read.
    if (!editable) {
        if (vesk_state::atspi::is_bounds_error(editable.error())) return editable.take_error();
        return vesk_core::ok();
    }
    if (*editable != vesk_state::atspi::FocusedEditable::No) return vesk_core::ok();
    return services.type_into_editable(*pid, text);
}

}  // namespace vesk_driver
