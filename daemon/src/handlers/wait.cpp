#include <chrono>
#include <thread>

#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"

namespace vesk_daemon::handlers {

// vesk_wait: sleeps `ms` milliseconds. Only this connection's thread waits;
// other connections go on being served.
ToolValue wait(const DaemonState&, const Json& args) {
    auto parsed = tools::parse_args<tools::WaitArgs>(args);
    if (!parsed) return parsed.take_error();
    std::uint64_t ms = parsed->ms;
    // Whole seconds, then the rest in nanoseconds: no sum that could overflow.
    std::this_thread::sleep_for(std::chrono::seconds(ms / 1000));
    std::this_thread::sleep_for(std::chrono::nanoseconds((ms % 1000) * 1000000));
    return Json{{"success", true}};
}

}  // namespace vesk_daemon::handlers
