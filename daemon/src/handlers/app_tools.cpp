// Launching applications into a display and terminating them.
#include <mutex>
#include <string>
#include <utility>

#include "daemon/src/handlers/lookup.hpp"
#include "core/src/nul_check.hpp"
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"
#include "runtime/src/process.hpp"
#include "runtime/src/xauth.hpp"

namespace vesk_daemon::handlers {

// vesk_app_launch: `command` is a program, not a shell line; `args` are
// passed as they are. The application sees the display in DISPLAY (and its
// cookie's file in XAUTHORITY on a created display) and no input-method
// variables, and is ended, with its process group, with its display.
ToolValue app_launch(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::AppLaunchArgs>(arguments);
    if (!args) return args.take_error();
    VESK_TRY(vesk_core::refuse_nul("command", args->command));
    for (std::size_t i = 0; i < args->args.size(); ++i)
        VESK_TRY(vesk_core::refuse_nul("args[" + std::to_string(i) + "]", args->args[i]));

    auto display = find_display(state, args->display_id);
    if (!display) return display.take_error();
    std::lock_guard guard((*display)->mutex);
    vesk_runtime::Display& d = (*display)->display;
    // In a process group of its own, so that whatever it starts ends with it.
    auto app = vesk_runtime::process::ManagedProcess::spawn(
        args->command, args->args, vesk_runtime::xauth::child_environment(d.name), {.own_group = true});
    if (!app) return app.take_error();
    const std::uint32_t pid = app->pid;
    d.apps.push(std::move(app).value());
    return Json{{"pid", pid}};
}

// vesk_app_terminate: only applications launched into this display; the
// application's whole process group is ended. One that has quit already is
// still listed (and counted) until terminated, and terminating it succeeds.
ToolValue app_terminate(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::AppTerminateArgs>(arguments);
    if (!args) return args.take_error();
    const auto pid = static_cast<std::uint32_t>(args->pid);  // its low 32 bits

    auto display = find_display(state, args->display_id);
    if (!display) return display.take_error();
    std::lock_guard guard((*display)->mutex);
    auto app = (*display)->display.apps.take(pid);
    if (!app) return vesk_core::VeskError::invalid_argument("pid " + std::to_string(pid) + " not found");
    VESK_TRY(app->kill());
    return Json{{"success", true}};
}

}  // namespace vesk_daemon::handlers
