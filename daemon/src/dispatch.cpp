#include "daemon/src/dispatch.hpp"

#include <array>
#include <string>
#include <string_view>

#include "daemon/src/handlers/tool_handlers.hpp"

namespace vesk_daemon::server {
namespace {

using handlers::ClientSession;
using handlers::DaemonState;
using handlers::Json;
using handlers::ToolValue;

using Handler = ToolValue (*)(const DaemonState&, ClientSession&, const Json&);

struct Tool {
    std::string_view name;
    Handler handler;
};

// Adapters for handlers that take neither the session nor the arguments.
template <ToolValue (*F)(const DaemonState&, const Json&)>
ToolValue without_session(const DaemonState& state, ClientSession&, const Json& args) {
    return F(state, args);
}

ToolValue list_apps(const DaemonState&, ClientSession&, const Json&) { return handlers::list_apps(); }

// Calls that start or end processes run inside the state's lifecycle gate,
// so that the shutdown waits for them; once it has begun they are refused.
template <Handler F>
ToolValue gated(const DaemonState& state, ClientSession& session, const Json& args) {
    handlers::GatePass pass(*state.lifecycle);
    if (!pass.entered()) return vesk_core::VeskError::display_unavailable("daemon is stopping");
    return F(state, session, args);
}

// In catalogue order.
constexpr std::array<Tool, 34> kTools{{
    {"vesk_display_create", gated<handlers::create_display>},
    {"vesk_display_destroy", gated<handlers::destroy_display>},
    {"vesk_display_attach", gated<without_session<handlers::attach_display>>},
    {"vesk_display_detach", gated<without_session<handlers::detach_display>>},
    {"vesk_app_launch", gated<without_session<handlers::app_launch>>},
    {"vesk_app_terminate", gated<without_session<handlers::app_terminate>>},
    {"vesk_get_window_state", without_session<handlers::get_window_state>},
    {"vesk_input_click", without_session<handlers::click>},
    {"vesk_input_move", without_session<handlers::move_mouse>},
    {"vesk_input_type", without_session<handlers::input_type>},
    {"vesk_input_key", without_session<handlers::input_key>},
    {"vesk_input_scroll", without_session<handlers::scroll>},
    {"vesk_input_drag", without_session<handlers::drag>},
    {"vesk_input_get_cursor_position", without_session<handlers::get_cursor_position>},
    {"vesk_hover", without_session<handlers::hover>},
    {"vesk_zoom", without_session<handlers::zoom>},
    {"vesk_capture_window", without_session<handlers::screenshot_window>},
    {"vesk_ocr", without_session<handlers::ocr>},
    {"vesk_list_apps", list_apps},
    {"vesk_invoke_menu", without_session<handlers::invoke_menu>},
    {"vesk_verify_state", without_session<handlers::verify_state>},
    {"vesk_get_desktop_overview", without_session<handlers::get_desktop_overview>},
    {"vesk_list_user_windows", without_session<handlers::list_user_windows>},
    {"vesk_set_value", without_session<handlers::set_value>},
    {"vesk_click_element", without_session<handlers::click_element>},
    {"vesk_wait", without_session<handlers::wait>},
    {"vesk_window_focus", without_session<handlers::window_focus>},
    {"vesk_window_set_frame", without_session<handlers::window_set_frame>},
    {"vesk_window_close", without_session<handlers::window_close>},
    {"vesk_clipboard_get", without_session<handlers::clipboard_get>},
    {"vesk_clipboard_set", without_session<handlers::clipboard_set>},
    {"vesk_display_info", without_session<handlers::display_info>},
    {"vesk_preview_open", handlers::preview_open},
    {"vesk_preview_close", without_session<handlers::preview_close>},
}};

// params[key], or null when params is not an object or lacks the key.
const Json& member(const Json& params, const char* key) {
    static const Json null_value;
    if (!params.is_object()) return null_value;
    auto it = params.find(key);
    return it == params.end() ? null_value : *it;
}

}  // namespace

vesk_core::Result<Json> dispatch_tool_call(const DaemonState& state, ClientSession& session, const Json& params) {
    const Json& name = member(params, "name");
    if (!name.is_string()) return vesk_core::VeskError::invalid_argument("tool name required");
    const auto& text = name.get_ref<const std::string&>();
    const Json& args = member(params, "arguments");
    for (const Tool& tool : kTools)
        if (tool.name == text) return tool.handler(state, session, args);
    return vesk_core::VeskError::invalid_argument("unknown tool: " + text);
}

}  // namespace vesk_daemon::server
