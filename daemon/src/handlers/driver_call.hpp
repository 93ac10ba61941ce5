// The common shape of the thin tools: read the record, find the display's
// driver, make one driver call, answer {"success": true}.
#pragma once

#include <optional>

#include "core/src/driver.hpp"
#include "daemon/src/handlers/lookup.hpp"
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"

namespace vesk_daemon::handlers {

// {"success": true} when the driver call succeeded, else its error unchanged.
inline ToolValue success_of(vesk_core::Status status) {
    if (!status) return status.take_error();
    return Json{{"success", true}};
}

// The driver's button for a record's `button`; left when it is absent.
inline vesk_core::MouseButton mouse_button(std::optional<tools::ButtonArg> button) {
    switch (button.value_or(tools::ButtonArg::Left)) {
        case tools::ButtonArg::Right: return vesk_core::MouseButton::Right;
        case tools::ButtonArg::Middle: return vesk_core::MouseButton::Middle;
        case tools::ButtonArg::Left: break;
    }
    return vesk_core::MouseButton::Left;
}

// Reads `Args` (which has a `display_id`), looks the driver up and returns
// success_of(call(driver, args)). Record and lookup errors come first.
template <typename Args, typename Call>
ToolValue driver_call(const DaemonState& state, const Json& arguments, Call call) {
    auto args = tools::parse_args<Args>(arguments);
    if (!args) return args.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    return success_of(call(static_cast<const vesk_core::Driver&>(**driver), *args));
}

}  // namespace vesk_daemon::handlers
