// Opening and closing a display's thumbnail in the preview panel.
#include "daemon/src/handlers/preview_title.hpp"
#include "daemon/src/handlers/registration.hpp"
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"
#include "preview/src/panel.hpp"

namespace vesk_daemon::handlers {

// Opening a display that has a thumbnail already rebuilds it.
ToolValue preview_open(const DaemonState& state, ClientSession& session, const Json& arguments) {
    auto found = display_of_call(state, arguments);
    if (!found) return found.take_error();
    VESK_TRY(state.preview->open(found->id, found->name, preview_title(session.client_name, std::nullopt)));
    return Json{{"success", true}};
}

// No display look-up: an id without a thumbnail is closed as well.
ToolValue preview_close(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::DisplayIdArgs>(arguments);
    if (!args) return args.take_error();
    state.preview->close(args->display_id);
    return Json{{"success", true}};
}

}  // namespace vesk_daemon::handlers
