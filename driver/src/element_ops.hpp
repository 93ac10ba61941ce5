// The two driver operations that do more than forward: the element click
// (accessibility action for the left button, pointer click at the frame
// centre for the others) and text input that falls back to an accessible
// write when the target's focused widget does not take key events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/driver.hpp"
#include "core/src/error.hpp"
#include "state/src/a11y_services.hpp"

namespace vesk_driver {

// The words that make an action name preferred, in no order of priority.
inline constexpr std::string_view preferred_action_words[] = {"press",  "click",  "activate", "open",
                                                              "toggle", "expand", "choose",   "confirm"};
// The pause after a performed action, so its effect can show.
inline constexpr std::chrono::milliseconds action_pause{50};
// The most nodes that the focused-editable search examines.
inline constexpr std::uint32_t focused_search_budget = 50000;

// The first action name whose ASCII-lower-cased form contains a preferred
// word, else the first name; nothing for an empty list.
std::optional<std::string> choose_action(const std::vector<std::string>& actions);

// The centre of a frame: x + w/2, y + h/2 with w and h read as signed 32-bit
// values and halved toward zero; the sums wrap instead of overflowing.
std::pair<std::int32_t, std::int32_t> frame_centre(const vesk_core::Bounds& frame);

struct ElementOps {
    const vesk_state::A11yServices& services;
    const vesk_core::InputDriver& input;
    const vesk_core::A11yDriver& a11y;
    std::chrono::milliseconds pause = action_pause;

    vesk_core::Status click_element(std::uint32_t pid, std::uint64_t index, vesk_core::MouseButton button) const;
    vesk_core::Status type_text(std::optional<std::uint32_t> pid, std::string_view text) const;
    // Whether the focused node of the process's tree takes text (its
    // interfaces include EditableText); not editable when no focused node is
    // found within the budget.
    vesk_core::Result<bool> focused_is_editable(std::uint32_t pid) const;
};

}  // namespace vesk_driver
