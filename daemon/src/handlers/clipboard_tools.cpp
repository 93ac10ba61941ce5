// The shared clipboard: one text for every display and the user's desktop,
// so the display id is read but not used.
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"
#include "runtime/src/clipboard.hpp"

namespace vesk_daemon::handlers {

ToolValue clipboard_get(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::DisplayIdArgs>(arguments);
    if (!args) return args.take_error();
    return Json{{"text", state.runtime->clipboard->get()}};
}

// Every display's spoke and the user's desktop take the text over, also when
// it equals the current text.
ToolValue clipboard_set(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::ClipboardSetArgs>(arguments);
    if (!args) return args.take_error();
    state.runtime->clipboard->set(args->text);
    return Json{{"success", true}};
}

}  // namespace vesk_daemon::handlers
