// The tree walk with many calls in flight at once on the lookup's
// connections. It reads exactly what the one-call-at-a-time walk reads,
// node by node, and numbers the nodes the same way: only the order in
// which the answers arrive differs.
#pragma once

#include <vector>

#include "core/src/error.hpp"
#include "state/src/atspi.hpp"
#include "state/src/atspi_bus.hpp"
#include "state/src/atspi_walk.hpp"

namespace vesk_state::atspi {

// The most calls waiting for their answers at any time.
inline constexpr std::size_t max_calls_in_flight = 256;

// The records of the tree under `root` in pre-order, or the bounds error
// (InvalidArgument, no records) when the tree has more nodes than allowed
// or the time runs out.
vesk_core::Result<std::vector<Element>> pipelined_walk(const ConnectionPtr& connection, const AtspiObjectRef& root,
                                                       const WalkLimits& limits = {});

}  // namespace vesk_state::atspi
