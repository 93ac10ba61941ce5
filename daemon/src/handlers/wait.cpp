#include "core/src/cancel.hpp"
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"

namespace vesk_daemon::handlers {

// vesk_wait: sleeps `ms` milliseconds. Only this connection's thread waits;
// other connections go on being served, and a client that hangs up ends
// the wait.
ToolValue wait(const DaemonState&, const Json& args) {
    auto parsed = tools::parse_args<tools::WaitArgs>(args);
    if (!parsed) return parsed.take_error();
    // Ends early when the client hangs up.
    if (!vesk_core::call_pause_ms(parsed->ms)) return vesk_core::call_cancelled_error();
    return Json{{"success", true}};
}

}  // namespace vesk_daemon::handlers
