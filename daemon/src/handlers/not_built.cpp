// Tools whose handlers are not part of this build yet. Each still reads its
// argument record, so a malformed call is refused as it will be later, and
// then answers "not supported" instead of pretending to succeed. A handler
// that gets built moves out of this file into its own.
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"

namespace vesk_daemon::handlers {
namespace {

using namespace vesk_daemon::tools;

template <typename Args>
ToolValue not_built(const Json& args) {
    auto parsed = parse_args<Args>(args);
    if (!parsed) return parsed.take_error();
    return vesk_core::VeskError::not_supported();
}

}  // namespace

ToolValue get_window_state(const DaemonState&, const Json& a) { return not_built<GetWindowStateArgs>(a); }
ToolValue invoke_menu(const DaemonState&, const Json& a) { return not_built<InvokeMenuArgs>(a); }
ToolValue verify_state(const DaemonState&, const Json& a) { return not_built<VerifyStateArgs>(a); }
ToolValue get_desktop_overview(const DaemonState&, const Json& a) { return not_built<DesktopOverviewArgs>(a); }
ToolValue list_user_windows(const DaemonState&, const Json& a) { return not_built<ListUserWindowsArgs>(a); }
ToolValue set_value(const DaemonState&, const Json& a) { return not_built<SetValueArgs>(a); }
ToolValue click_element(const DaemonState&, const Json& a) { return not_built<ClickElementArgs>(a); }

}  // namespace vesk_daemon::handlers
