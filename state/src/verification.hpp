// Checking an expected state against one sample of the display's windows
// and one walk of the application's tree.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/records.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/windows.hpp"

namespace vesk_state::atspi {

using Outcome = std::pair<bool, std::string>;

// Whether some window of `pid` (bottom-most first) has a title containing
// the expected text, with the titles of all the pid's windows as the
// observation.
Outcome window_outcome(const std::vector<ManagedWindow>& windows, std::uint32_t pid,
                       const vesk_core::WindowExpectation& expectation);

// Whether some walked element matches the role (ASCII case ignored) and has
// a name containing the label; a failed walk is an unsatisfied outcome.
Outcome element_outcome(const vesk_core::Result<std::vector<Element>>& walked,
                        const vesk_core::ElementExpectation& expectation);

// Evaluates every predicate of `expectations` against one window sample and
// one walk: the window outcome holds when every window predicate holds, the
// element outcome when every element predicate holds, each observed by the
// text of its first failing predicate (or the common text when all hold);
// the window outcome comes first. Only the window sample can fail the call
// (the display cannot be opened, the stacking list cannot be read).
vesk_core::Result<vesk_core::VerificationResult> verify_state(
    const A11yServices& services, std::string_view display, std::uint32_t pid,
    const std::vector<vesk_core::StateExpectation>& expectations);

}  // namespace vesk_state::atspi
