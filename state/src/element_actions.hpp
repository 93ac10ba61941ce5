// Acting on one element of an application's accessibility tree: performing
// its best action, reading its frame, and invoking a menu item by its path
// from the menu bar. Every operation walks the tree afresh and finds the
// live node again by its index.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/records.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/atspi_walk.hpp"

namespace vesk_state::atspi {

// The words that make an action name preferred; which one matched does not
// matter, only the action's position.
inline constexpr std::string_view preferred_action_words[] = {"press",  "click",  "activate", "open",
                                                              "toggle", "expand", "choose",   "confirm"};
// The pause after a performed action, so its effect can show.
inline constexpr std::chrono::milliseconds action_pause{50};

// The first action name whose ASCII-lower-cased form contains a preferred
// word, else the first name; nothing for an empty list.
std::optional<std::string> choose_action(const std::vector<std::string>& actions);

// The node at `index` of the live tree, found again from the application
// object: the lookup's errors unchanged, SpawnFailed when the application
// object cannot be made into a node, NotSupported when there is no node at
// that index, the bounds error when the application stops answering.
vesk_core::Result<std::unique_ptr<AtspiNode>> live_node(const A11yServices& services, std::uint32_t pid,
                                                        std::uint64_t index);

// Finds the node at `index` of the live tree and performs the action named
// exactly `name` (the first of that name). The answer of DoAction is not
// examined. NotSupported when there is no node, no Action interface, no
// action of that name found before the time of `limits` runs out, or
// DoAction fails; SpawnFailed when the application object cannot be made
// into a node; the bounds error when the application leaves a call
// unanswered.
vesk_core::Status invoke_action(const A11yServices& services, std::uint32_t pid, std::uint64_t index,
                                std::string_view name, const WalkLimits& limits = {});

// The walked element at `index`, which must be there and actionable:
// InvalidArgument "element {} not found (total: {})" when there is none, and
// "suspected_noop: element {} ({role}) is not actionable" followed by
// `remedy` when it cannot act; the walk's errors unchanged.
vesk_core::Result<Element> actionable_element(const A11yServices& services, std::uint32_t pid, std::uint64_t index,
                                              std::string_view remedy = {});

// Checks the walked element (present, actionable, with an action name),
// performs its chosen action and pauses.
vesk_core::Status perform_action(const A11yServices& services, std::uint32_t pid, std::uint64_t index,
                                 std::chrono::milliseconds pause = action_pause);

// The frame of the element at `index`; InvalidArgument "element {} not found
// for pid {}" when there is no such element or it has no frame.
vesk_core::Result<vesk_core::Bounds> element_frame(const A11yServices& services, std::uint32_t pid,
                                                   std::uint64_t index);

// Resolves `path` (segments and entry names compared trimmed, each segment
// a direct child of the previous entry, the first of the first menu bar) in
// the walked tree and invokes the final item, with its "press" action when
// it has one.
vesk_core::Status invoke_menu(const A11yServices& services, std::uint32_t pid, const std::vector<std::string>& path);

// A text in double quotes, with quotes, backslashes and control characters
// written as backslash escapes.
std::string quoted(std::string_view text);

}  // namespace vesk_state::atspi
