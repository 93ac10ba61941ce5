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

// The bounds of one traversal of an application's tree: the nodes it may
// number or hold, and its time from the start. An application that leaves a
// call unanswered for `call_timeout` from the moment it could start on it is
// not answering, which ends any traversal at once.
struct WalkLimits {
    std::size_t max_records = 50000;
    // The text the records hold (names, descriptions, values, actions,
    // interface names): an application may answer texts of any length.
    std::size_t max_bytes = std::size_t{64} << 20;
    std::chrono::steady_clock::duration max_duration = std::chrono::seconds(30);
    std::chrono::steady_clock::duration call_timeout = std::chrono::seconds(5);
    // The clock the deadline is read from.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// InvalidArgument "accessibility tree walk exceeded its bounds (N nodes, ...)":
// the end of a traversal that met a bound or an application that stopped
// answering.
vesk_core::VeskError bounds_error(std::size_t records);
bool is_bounds_error(const vesk_core::VeskError& error);
// The bounds error of an operation on the node at `index` (reached after
// index + 1 nodes) whose application stopped answering.
vesk_core::VeskError unanswered_at(std::uint64_t index);

// Whether a call failed because the application did not answer it.
template <typename T>
bool unanswered(const vesk_core::Result<T>& result) {
    return !result.ok() && result.error().is_no_reply();
}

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

// Reads one node with one call at a time, in the record's order. A call the
// application does not answer ends the reading with that call's error, and
// so does `in_time` turning false while action names are read (an
// application may claim any number of actions) or the text read passing
// `max_bytes`.
vesk_core::Result<NodeReads> read_node(const AtspiNode& node, const std::function<bool()>& in_time = {},
                                       std::size_t max_bytes = SIZE_MAX);

// The whole tree under `root` (inclusive) as records in pre-order, or the
// bounds error with no records: when the records and the nodes still to
// visit pass the record bound, when their text passes the byte bound, when
// the time runs out, or when the application stops answering.
vesk_core::Result<std::vector<Element>> walk(const AtspiNode& root, const WalkLimits& limits = {});

// The node numbered `index` by the same order as walk(), visiting at most
// index + 1 nodes, calling only GetChildren and holding only the nodes that
// can still come before it; nothing when the tree has fewer nodes. The
// bounds error when the application stops answering or the time runs out;
// the cancellation error when the call is cancelled.
vesk_core::Result<std::unique_ptr<AtspiNode>> walk_to_index(const AtspiNode& root, std::uint64_t index,
                                                            const WalkLimits& limits = {});

}  // namespace vesk_state::atspi
