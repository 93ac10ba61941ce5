#include "daemon/src/tools/catalogue.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "daemon/src/tools/schema.hpp"

namespace vesk_daemon::tools {

namespace {

struct ToolEntry {
    std::string_view name;
    std::string_view description;
    nlohmann::json (*schema)();
};

// The catalogue in its published order.
constexpr std::array<ToolEntry, 34> catalogue = {{
    {"vesk_display_create",
     "Create an isolated X11 display with a live preview panel on the user's desktop. Routing rule for GUI app "
     "requests: first call vesk_list_user_windows — if the app already runs on the user's desktop (:0), focus it "
     "with `wmctrl -a` instead of calling this; if it does NOT run there, ALWAYS open it through this tool plus "
     "vesk_app_launch, never by shell-launching GUI apps on the user's desktop.",
     root_schema<DisplayCreateArgs>},
    {"vesk_display_destroy", "Destroy an X11 display", root_schema<DisplayIdArgs>},
    {"vesk_display_attach", "Attach to an existing X11 display (e.g. :0)", root_schema<DisplayIdArgs>},
    {"vesk_display_detach", "Detach from an existing X11 display without destroying it", root_schema<DisplayIdArgs>},
    {"vesk_app_launch",
     "Launch a GUI app inside a drovane display (created with vesk_display_create). Never launch GUI apps with "
     "shell commands on the user's desktop — GUI app requests go through this tool so they run in the sandbox with "
     "a live preview.",
     root_schema<AppLaunchArgs>},
    {"vesk_app_terminate", "Terminate an application by PID", root_schema<AppTerminateArgs>},
    {"vesk_get_window_state", "Get window state: metadata, optional AT-SPI tree, optional screenshot",
     root_schema<GetWindowStateArgs>},
    {"vesk_input_click", "Click at screen coordinates. Supports left/right/middle buttons and multiple clicks.",
     root_schema<ClickArgs>},
    {"vesk_input_move", "Move the mouse cursor", root_schema<MoveArgs>},
    {"vesk_input_type",
     "Type text via XTEST. Accepts optional pid: when the focused widget is not editable after XTEST delivery, the "
     "text is written through the pid's AT-SPI tree instead of vanishing.",
     root_schema<TypeArgs>},
    {"vesk_input_key", "Press a key or key combination", root_schema<KeyArgs>},
    {"vesk_input_scroll", "Scroll by a delta", root_schema<ScrollArgs>},
    {"vesk_input_drag", "Drag from (x1, y1) to (x2, y2)", root_schema<DragArgs>},
    {"vesk_input_get_cursor_position", "Get the current mouse cursor position", root_schema<DisplayIdArgs>},
    {"vesk_hover",
     "Move the mouse to (x, y), hold for duration_ms (default 1500 ms), then return a screenshot of the window "
     "under the cursor (or the full display if the cursor is on the desktop). Use this to reveal tooltips, hover "
     "states, or context hints when the next action is unclear.",
     root_schema<HoverArgs>},
    {"vesk_zoom",
     "Capture a cropped image of a region (x1,y1)-(x2,y2) in display coordinates (the same space as a11y frames "
     "and input coordinates), padded by 20% and scaled to at most 500 px wide. The result includes display_origin "
     "and scale; pass from_zoom=true to vesk_input_click / vesk_input_move / vesk_input_drag to translate "
     "coordinates from the zoom image back to display space.",
     root_schema<ZoomArgs>},
    {"vesk_capture_window",
     "Take a screenshot of a specific window as PNG. By default returns base64 data; with `save_to` writes the "
     "file instead and returns its path — pair with vesk_ocr when the model cannot view images.",
     root_schema<CaptureWindowArgs>},
    {"vesk_ocr",
     "Read text from an image file with a local OCR engine (tesseract, else rapidocr). Pair with "
     "vesk_capture_window/vesk_zoom `save_to` to read screen text when the model has no vision or the app exposes "
     "no accessibility tree. Returns the recognized text and the engine used.",
     root_schema<OcrArgs>},
    {"vesk_list_apps",
     "List applications: running processes merged with installed XDG desktop entries. Each entry includes name, "
     "running (with pid when live), launch_path (pass to vesk_app_launch) and bundle_id. Use it to answer \"is X "
     "installed?\" and \"is X running?\".",
     root_schema<ListAppsArgs>},
    {"vesk_invoke_menu",
     "Resolve an application menu path (e.g. [\"File\", \"Open\"]) through AT-SPI and invoke the final item. Path "
     "segments are matched case-sensitively against direct children of the menu bar; fails with the exact segment "
     "when not found.",
     root_schema<InvokeMenuArgs>},
    {"vesk_verify_state",
     "Assert read-only state predicates for a process: window (exists, title_contains) and AT-SPI element (role, "
     "label_contains), combined with logical AND. Returns per-predicate outcomes with the observed state. Single "
     "sample; call vesk_wait between attempts if the UI is still settling.",
     root_schema<VerifyStateArgs>},
    {"vesk_get_desktop_overview",
     "Return desktop overview: running processes and windows. Stale windows from exited processes are never "
     "returned. Each window record includes window_id, pid, title, bounds, z_index (higher = closer to front) and "
     "on_screen.",
     root_schema<DesktopOverviewArgs>},
    {"vesk_list_user_windows",
     "List GUI windows currently running on the user's default desktop (:0) with pid, process name, title and "
     "geometry. Routing rule: call this BEFORE vesk_display_create for any GUI app request — if the app already "
     "runs on the user's desktop, focus it with `wmctrl -a` instead of creating a display; if it does not, create "
     "a drovane display and launch it there. Optional `name` filters by process-name or title substring "
     "(case-insensitive).",
     root_schema<ListUserWindowsArgs>},
    {"vesk_set_value",
     "Set the value of an AT-SPI editable element. Accepts optional identity (from a previous "
     "vesk_get_window_state) for drift-proof targeting. Uses EditableText.SetTextContents with a clear-then-insert "
     "fallback. Never raises the toplevel (background contract).",
     root_schema<SetValueArgs>},
    {"vesk_click_element",
     "Activate an AT-SPI element by pid and index. Accepts optional identity (from a previous "
     "vesk_get_window_state) for drift-proof targeting. Left-click uses AT-SPI doAction (focus-free, works on "
     "background windows); passive elements return suspected_noop.",
     root_schema<ClickElementArgs>},
    {"vesk_wait", "Wait for a number of milliseconds", root_schema<WaitArgs>},
    {"vesk_window_focus", "Focus a window by id", root_schema<WindowIdArgs>},
    {"vesk_window_set_frame", "Set a window's position and size", root_schema<SetWindowFrameArgs>},
    {"vesk_window_close", "Close a window by id", root_schema<WindowIdArgs>},
    {"vesk_clipboard_get", "Get text from the clipboard", root_schema<DisplayIdArgs>},
    {"vesk_clipboard_set", "Set text on the clipboard", root_schema<ClipboardSetArgs>},
    {"vesk_display_info", "Get display metadata", root_schema<DisplayIdArgs>},
    {"vesk_preview_open", "Open a preview window for a display if not already open", root_schema<DisplayIdArgs>},
    {"vesk_preview_close", "Close the preview window for a display", root_schema<DisplayIdArgs>},
}};

constexpr std::array<std::string_view, 12> read_only_tools = {
    "vesk_ocr",           "vesk_zoom",           "vesk_wait",
    "vesk_list_apps",     "vesk_display_info",   "vesk_verify_state",
    "vesk_clipboard_get", "vesk_capture_window", "vesk_get_window_state",
    "vesk_list_user_windows", "vesk_get_desktop_overview", "vesk_input_get_cursor_position",
};

constexpr std::array<std::string_view, 3> destructive_tools = {
    "vesk_display_destroy",
    "vesk_app_terminate",
    "vesk_window_close",
};

// Idempotent beyond the read-only tools.
constexpr std::array<std::string_view, 9> idempotent_writing_tools = {
    "vesk_set_value",     "vesk_input_move",     "vesk_window_focus",
    "vesk_window_set_frame", "vesk_preview_open", "vesk_preview_close",
    "vesk_clipboard_set", "vesk_display_attach", "vesk_display_detach",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

nlohmann::json tool_def(const std::string& name, const std::string& description, nlohmann::json input_schema) {
    if (input_schema.is_object()) {
        input_schema.erase("$schema");
        input_schema.erase("title");
    }
    const bool read_only = listed(read_only_tools, name);
    nlohmann::json annotations = {
        {"readOnlyHint", read_only},
        {"destructiveHint", listed(destructive_tools, name)},
        {"idempotentHint", read_only || listed(idempotent_writing_tools, name)},
        {"openWorldHint", false},
    };
    return {
        {"name", name},
        {"description", description},
        {"inputSchema", std::move(input_schema)},
        {"annotations", std::move(annotations)},
    };
}

std::vector<nlohmann::json> tool_definitions() {
    std::vector<nlohmann::json> tools;
    tools.reserve(catalogue.size());
    for (const auto& tool : catalogue)
        tools.push_back(tool_def(std::string(tool.name), std::string(tool.description), tool.schema()));
    return tools;
}

}  // namespace vesk_daemon::tools
