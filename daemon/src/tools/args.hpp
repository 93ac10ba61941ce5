// The argument records of the tools: one plain record per tool (two records
// serve several tools), the three records of a state predicate and the
// argument form of a mouse button. Member initialisers are the defaults a
// reader applies when a field is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk_daemon::tools {

// A mouse button as tools name it: "left", "right" or "middle".
enum class ButtonArg : std::uint8_t { Left, Right, Middle };

struct DisplayCreateArgs {
    bool persistent = false;
    std::optional<bool> preview{};
    std::optional<std::string> name{};
    bool operator==(const DisplayCreateArgs&) const = default;
};

// vesk_display_destroy/attach/detach, vesk_input_get_cursor_position,
// vesk_clipboard_get, vesk_display_info, vesk_preview_open/close.
struct DisplayIdArgs {
    std::string display_id{};
    bool operator==(const DisplayIdArgs&) const = default;
};

struct DesktopOverviewArgs {
    std::string display_id{};
    std::optional<std::uint32_t> pid{};
    std::optional<bool> on_screen_only{};
    bool operator==(const DesktopOverviewArgs&) const = default;
};

struct ListUserWindowsArgs {
    std::optional<std::string> name{};
    bool operator==(const ListUserWindowsArgs&) const = default;
};

// vesk_list_apps: published with a schema, never read.
struct ListAppsArgs {
    bool operator==(const ListAppsArgs&) const = default;
};

struct TypeArgs {
    std::string display_id{};
    std::string text{};
    std::optional<std::uint32_t> pid{};
    bool operator==(const TypeArgs&) const = default;
};

struct KeyArgs {
    std::string display_id{};
    std::string key{};
    std::vector<std::string> modifiers{};
    bool operator==(const KeyArgs&) const = default;
};

struct ScrollArgs {
    std::string display_id{};
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    bool operator==(const ScrollArgs&) const = default;
};

struct DragArgs {
    std::string display_id{};
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    std::optional<bool> from_zoom{};
    bool operator==(const DragArgs&) const = default;
};

// vesk_window_focus, vesk_window_close.
struct WindowIdArgs {
    std::string display_id{};
    std::uint64_t window_id = 0;
    bool operator==(const WindowIdArgs&) const = default;
};

struct CaptureWindowArgs {
    std::string display_id{};
    std::uint64_t window_id = 0;
    std::optional<std::string> save_to{};
    bool operator==(const CaptureWindowArgs&) const = default;
};

struct SetWindowFrameArgs {
    std::string display_id{};
    std::uint64_t window_id = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const SetWindowFrameArgs&) const = default;
};

struct SetValueArgs {
    std::string display_id{};
    std::uint64_t pid = 0;
    std::uint64_t index = 0;
    std::string value{};
    bool operator==(const SetValueArgs&) const = default;
};

struct ClickElementArgs {
    std::string display_id{};
    std::uint64_t pid = 0;
    std::uint64_t index = 0;
    std::optional<ButtonArg> button{};
    bool operator==(const ClickElementArgs&) const = default;
};

struct WaitArgs {
    std::uint64_t ms = 0;
    bool operator==(const WaitArgs&) const = default;
};

struct ClipboardSetArgs {
    std::string display_id{};
    std::string text{};
    bool operator==(const ClipboardSetArgs&) const = default;
};

struct InvokeMenuArgs {
    std::string display_id{};
    std::uint32_t pid = 0;
    std::vector<std::string> path{};
    bool operator==(const InvokeMenuArgs&) const = default;
};

// The window part of a state predicate.
struct WindowExpectationArgs {
    std::optional<bool> exists{};
    std::optional<std::string> title_contains{};
    bool operator==(const WindowExpectationArgs&) const = default;
};

// The element part of a state predicate.
struct ElementExpectationArgs {
    std::optional<std::string> role{};
    std::optional<std::string> label_contains{};
    bool operator==(const ElementExpectationArgs&) const = default;
};

// One state predicate of vesk_verify_state.
struct StateExpectationArgs {
    std::optional<WindowExpectationArgs> window{};
    std::optional<ElementExpectationArgs> element{};
    bool operator==(const StateExpectationArgs&) const = default;
};

struct VerifyStateArgs {
    std::string display_id{};
    std::uint32_t pid = 0;
    std::vector<StateExpectationArgs> expect{};
    bool operator==(const VerifyStateArgs&) const = default;
};

struct HoverArgs {
    std::string display_id{};
    double x = 0;
    double y = 0;
    std::optional<std::uint64_t> duration_ms{};
    bool operator==(const HoverArgs&) const = default;
};

struct ZoomArgs {
    std::string display_id{};
    std::uint64_t window_id = 0;
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    std::optional<std::string> save_to{};
    bool operator==(const ZoomArgs&) const = default;
};

struct OcrArgs {
    std::string image_path{};
    std::optional<std::string> lang{};
    bool operator==(const OcrArgs&) const = default;
};

struct AppLaunchArgs {
    std::string display_id{};
    std::string command{};
    std::vector<std::string> args{};
    bool operator==(const AppLaunchArgs&) const = default;
};

struct AppTerminateArgs {
    std::string display_id{};
    std::uint64_t pid = 0;
    bool operator==(const AppTerminateArgs&) const = default;
};

struct GetWindowStateArgs {
    std::string display_id{};
    std::uint64_t pid = 0;
    std::uint64_t window_id = 0;
    bool include_tree = false;
    bool include_screenshot = false;
    bool operator==(const GetWindowStateArgs&) const = default;
};

struct ClickArgs {
    std::string display_id{};
    double x = 0;
    double y = 0;
    std::optional<ButtonArg> button{};
    std::optional<std::uint64_t> count{};
    std::optional<bool> from_zoom{};
    bool operator==(const ClickArgs&) const = default;
};

struct MoveArgs {
    std::string display_id{};
    double x = 0;
    double y = 0;
    std::optional<bool> from_zoom{};
    bool operator==(const MoveArgs&) const = default;
};

}  // namespace vesk_daemon::tools
