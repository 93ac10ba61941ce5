// Writing text into applications through their accessibility tree:
// replacing an element's whole text, finding out whether the focused widget
// takes text, and the accessible write that typing falls back to.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/src/error.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/atspi_walk.hpp"

namespace vesk_state::atspi {

inline constexpr std::string_view text_roles[] = {"text", "entry", "spin button", "password text"};

// Replaces the whole text of the element at `index` (which must be present
// and actionable): SetTextContents, or DeleteText of everything and
// InsertText when that does not answer true. Text with U+0000 is refused
// (InvalidArgument) before any bus call.
vesk_core::Status set_value(const A11yServices& services, std::uint32_t pid, std::uint64_t index,
                            std::string_view text);

// What the search for the focused node found out.
enum class FocusedEditable {
    Yes,      // a focused node with EditableText
    No,       // every node was examined; no focused node takes text
    Unknown,  // a bound was met before the search was complete
};

// Searches the process's own nodes depth-first, in document order, for a
// focused node with EditableText; a focused node without it ends the search
// only within its own subtree. The nodes visited and waiting together stay
// within the record bound of `limits`, and the search within its time;
// meeting either makes the answer Unknown. NotSupported when a focused
// node's interfaces cannot be read; the bounds error when the application
// leaves a call unanswered; the lookup's errors unchanged.
vesk_core::Result<FocusedEditable> focused_is_editable(const A11yServices& services, std::uint32_t pid,
                                                       const WalkLimits& limits = {});

// Focuses the first element with a text role (in walk order) and replaces
// its whole text. Text with U+0000 is refused before any bus call.
vesk_core::Status type_into_editable(const A11yServices& services, std::uint32_t pid, std::string_view text);

}  // namespace vesk_state::atspi
