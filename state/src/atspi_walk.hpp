// The walk of an application's accessibility tree into numbered element
// records, and the lookup of a node by its number. Both go depth first,
// children in the order the node lists them, with an explicit stack (no
// recursion: deep or cyclic trees cannot exhaust the call stack).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/atspi.hpp"

namespace vesk_state::atspi {

// AT-SPI state numbers that the records use.
inline constexpr unsigned state_checked = 4;
inline constexpr unsigned state_enabled = 8;
inline constexpr unsigned state_selectable = 22;
inline constexpr unsigned state_selected = 23;
inline constexpr unsigned state_sensitive = 24;

// The most characters of a node's text that a record holds.
inline constexpr std::int32_t max_text_chars = 4096;

// The bounds of one walk: records, and time from its start.
struct WalkLimits {
    std::size_t max_records = 50000;
    std::chrono::steady_clock::duration max_duration = std::chrono::seconds(30);
    // The clock the deadline is read from.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// InvalidArgument "accessibility tree walk exceeded its bounds (N nodes, ...)".
vesk_core::VeskError bounds_error(std::size_t records);

// The name of an AT-SPI role number; empty outside 0..129.
std::string_view role_name(std::uint32_t role);

// A CurrentValue as text: the shortest decimal that reads back as the same
// double, never in exponent form; "NaN", "inf", "-inf", "-0".
std::string number_text(double value);

// Whether a record is marked actionable.
bool is_indexable(std::string_view role, bool has_actions, bool editable, bool has_value, bool selectable,
                  bool has_frame, std::optional<bool> enabled);

// What the calls on one node answered; absent where a call failed or was
// not made.
struct NodeReads {
    std::optional<std::uint32_t> role;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::uint64_t> state;
    std::optional<std::vector<std::string>> interfaces;
    std::optional<vesk_core::Bounds> frame;
    std::vector<std::string> actions;  // the names that are not blank, in order
    std::optional<std::string> value;  // from the Text interface, else CurrentValue's text
};

// The record of a node from its reads.
Element make_element(NodeReads reads, std::uint64_t index, std::uint64_t depth,
                     std::optional<std::uint64_t> parent_index);

// Reads one node with one call at a time, in the record's order.
NodeReads read_node(const AtspiNode& node);

// The whole tree under `root` (inclusive) as records in pre-order, or the
// bounds error with no records.
vesk_core::Result<std::vector<Element>> walk(const AtspiNode& root, const WalkLimits& limits = {});

// The node numbered `index` by the same order as walk(), visiting at most
// index + 1 nodes and calling only GetChildren; nothing when the tree has
// fewer nodes.
std::unique_ptr<AtspiNode> walk_to_index(const AtspiNode& root, std::uint64_t index);

}  // namespace vesk_state::atspi
