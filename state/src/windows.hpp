// The managed windows of a display and what can be read of one window:
// process id, title, position, geometry and image; and the windows of the
// user's own desktop.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/records.hpp"
#include "core/src/x11.hpp"
#include "state/src/processes.hpp"

namespace vesk_state {

// Read limits, in bytes: the stacking list holds at most 4096 window ids,
// a title at most 4096 bytes.
inline constexpr std::uint32_t stacking_list_max_ids = 4096;
inline constexpr std::uint32_t title_max_bytes = 4096;

struct ManagedWindow {
    std::uint32_t window = 0;
    std::optional<std::uint32_t> pid;
    std::string title;  // empty when unknown
    bool operator==(const ManagedWindow&) const = default;
};

// The windows of the root's _NET_CLIENT_LIST_STACKING, bottom-most first,
// each with its _NET_WM_PID and _NET_WM_NAME. Only the atom lookups and the
// stacking-list read fail the call; a window's unreadable pid is absent and
// its unreadable title empty. A title cut at the read limit keeps its whole
// characters.
vesk_core::Result<std::vector<ManagedWindow>> managed_windows(const vesk_core::x11::Connection& conn,
                                                              xcb_window_t root);

// The window's inside origin in root coordinates and its size without the
// border; nothing when either request fails.
std::optional<vesk_core::Bounds> window_bounds(const vesk_core::x11::Connection& conn, xcb_window_t root,
                                               xcb_window_t window);

struct WindowStateSync {
    std::optional<std::string> title;
    std::optional<std::string> process_name;
    // Position relative to the window's parent (inside a window manager's
    // frame), size without the border.
    vesk_core::Bounds bounds;
    std::optional<vesk_core::Screenshot> screenshot;
};

// Title, name of process `pid`, geometry and (on request) image of a window,
// on a connection of its own.
vesk_core::Result<WindowStateSync> get_window_state_sync(std::string_view display, std::uint32_t window,
                                                         std::uint32_t pid, bool include_screenshot,
                                                         const std::filesystem::path& proc = proc_root_default);

// The display that DISPLAY names, ":0" when it is unset or not UTF-8.
std::string user_display_name(const char* display_env);

// The managed windows of the user's desktop (DISPLAY) that belong to a
// listed process, bottom-most first. With a filter, only windows whose
// process name or title contains it, compared in Unicode lower case.
vesk_core::Result<std::vector<vesk_core::UserWindow>> list_user_windows(std::optional<std::string_view> filter);

// list_user_windows on a named display and /proc root.
vesk_core::Result<std::vector<vesk_core::UserWindow>> list_user_windows_on(
    std::string_view display, std::optional<std::string_view> filter,
    const std::filesystem::path& proc = proc_root_default);

// Unicode lower case of UTF-8 text (full case mapping, root locale).
std::string unicode_lower(std::string_view text);

}  // namespace vesk_state
