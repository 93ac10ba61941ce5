// One window's state with its application's tree and image, and the
// overview of a display's processes and managed windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/records.hpp"
#include "core/src/x11.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/processes.hpp"
#include "state/src/windows.hpp"

namespace vesk_state::atspi {

// The window's title, process name and geometry (and on request its image)
// read from the X server, while the process's tree is walked at the same
// time (on request). An error of the X side wins over one of the walk.
// InvalidArgument without any X or bus traffic when `pid` is not running.
vesk_core::Result<vesk_core::WindowState> get_window_state(const A11yServices& services, std::string_view display,
                                                           std::uint32_t pid, std::uint32_t window,
                                                           bool include_tree, bool include_screenshot,
                                                           const std::filesystem::path& proc = proc_root_default);

// The overview's entries for `managed` (bottom-most first): windows of
// processes not in `processes` (ascending by pid) are left out but keep
// their stacking position as z_index.
std::vector<vesk_core::WindowEntry> overview_windows(const vesk_core::x11::Connection& conn,
                                                     const std::vector<ManagedWindow>& managed,
                                                     const std::vector<vesk_core::ProcessEntry>& processes);

// Every process of the machine and the managed windows of the display.
vesk_core::Result<vesk_core::DesktopOverview> get_desktop_overview(
    std::string_view display, const std::filesystem::path& proc = proc_root_default);

}  // namespace vesk_state::atspi
