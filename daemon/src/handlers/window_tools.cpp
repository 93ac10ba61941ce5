// The window tools: focus, frame and close. The window id and the frame's
// numbers reach the driver as their low 32 bits; the driver decides which
// window actually receives the request.
#include "core/src/numeric.hpp"
#include "daemon/src/handlers/driver_call.hpp"

namespace vesk_daemon::handlers {

using vesk_core::Driver;
using vesk_core::low_i32;
using vesk_core::low_u32;

ToolValue window_focus(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::WindowIdArgs>(state, arguments, [](const Driver& d, const tools::WindowIdArgs& a) {
        return d.focus_window(low_u32(a.window_id));
    });
}

ToolValue window_set_frame(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::SetWindowFrameArgs>(
        state, arguments, [](const Driver& d, const tools::SetWindowFrameArgs& a) {
            return d.set_window_frame(low_u32(a.window_id), low_i32(a.x), low_i32(a.y), low_u32(a.width),
                                      low_u32(a.height));
        });
}

ToolValue window_close(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::WindowIdArgs>(state, arguments, [](const Driver& d, const tools::WindowIdArgs& a) {
        return d.close_window(low_u32(a.window_id));
    });
}

}  // namespace vesk_daemon::handlers
