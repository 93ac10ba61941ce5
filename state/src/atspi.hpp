// The walked accessibility tree of one application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/records.hpp"

namespace vesk_state::atspi {

// One walked node; the same fields as vesk_core::A11yElement.
struct Element {
    std::uint64_t index = 0;
    std::uint64_t depth = 0;
    std::optional<std::uint64_t> parent_index;
    std::string role;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> description;
    std::vector<std::string> actions;
    bool actionable = false;
    std::optional<bool> checked;
    std::optional<bool> enabled;
    std::optional<bool> selected;
    std::optional<vesk_core::Bounds> frame;
};

// Copies every field of a walked node into the shared element record.
vesk_core::A11yElement to_a11y_element(const Element& element);

}  // namespace vesk_state::atspi
