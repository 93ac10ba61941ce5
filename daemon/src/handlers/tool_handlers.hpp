// The handler of every tool. Each reads its argument record from the raw
// "arguments" value first (all but list_apps, which reads none) and returns
// the tool's JSON object or a VeskError; the dispatch passes both through
// unchanged.
#pragma once

#include <nlohmann/json.hpp>

#include "core/src/error.hpp"
#include "daemon/src/handlers/session.hpp"
#include "daemon/src/handlers/state.hpp"

namespace vesk_daemon::handlers {

using ToolValue = vesk_core::Result<nlohmann::json>;
using Json = nlohmann::json;

// Displays
ToolValue create_display(const DaemonState& state, ClientSession& session, const Json& args);
ToolValue destroy_display(const DaemonState& state, ClientSession& session, const Json& args);
ToolValue attach_display(const DaemonState& state, const Json& args);
ToolValue detach_display(const DaemonState& state, const Json& args);
ToolValue display_info(const DaemonState& state, const Json& args);

// Applications
ToolValue app_launch(const DaemonState& state, const Json& args);
ToolValue app_terminate(const DaemonState& state, const Json& args);
ToolValue list_apps();

// Pointer, keyboard and windows
ToolValue click(const DaemonState& state, const Json& args);
ToolValue move_mouse(const DaemonState& state, const Json& args);
ToolValue input_type(const DaemonState& state, const Json& args);
ToolValue input_key(const DaemonState& state, const Json& args);
ToolValue scroll(const DaemonState& state, const Json& args);
ToolValue drag(const DaemonState& state, const Json& args);
ToolValue get_cursor_position(const DaemonState& state, const Json& args);
ToolValue wait(const DaemonState& state, const Json& args);
ToolValue window_focus(const DaemonState& state, const Json& args);
ToolValue window_set_frame(const DaemonState& state, const Json& args);
ToolValue window_close(const DaemonState& state, const Json& args);

// Captures
ToolValue hover(const DaemonState& state, const Json& args);
ToolValue zoom(const DaemonState& state, const Json& args);
ToolValue screenshot_window(const DaemonState& state, const Json& args);
ToolValue ocr(const DaemonState& state, const Json& args);

// Accessibility and desktop
ToolValue get_window_state(const DaemonState& state, const Json& args);
ToolValue invoke_menu(const DaemonState& state, const Json& args);
ToolValue verify_state(const DaemonState& state, const Json& args);
ToolValue get_desktop_overview(const DaemonState& state, const Json& args);
ToolValue list_user_windows(const DaemonState& state, const Json& args);
ToolValue set_value(const DaemonState& state, const Json& args);
ToolValue click_element(const DaemonState& state, const Json& args);

// Clipboard and preview
ToolValue clipboard_get(const DaemonState& state, const Json& args);
ToolValue clipboard_set(const DaemonState& state, const Json& args);
ToolValue preview_open(const DaemonState& state, ClientSession& session, const Json& args);
ToolValue preview_close(const DaemonState& state, const Json& args);

}  // namespace vesk_daemon::handlers
