#include "state/src/window_state.hpp"

#include <algorithm>
#include <future>
#include <string>
#include <system_error>

#include "core/src/job.hpp"

namespace vesk_state::atspi {

using vesk_core::Result;
using vesk_core::VeskError;

namespace {

// The X half on a thread of its own, so that it and the walk make progress
// together.
std::future<Result<WindowStateSync>> start_x_half(std::string display, std::uint32_t window, std::uint32_t pid,
                                                  bool include_screenshot, std::filesystem::path proc) {
    return std::async(std::launch::async, [=] {
        return vesk_core::run_job([&] { return get_window_state_sync(display, window, pid, include_screenshot, proc); });
    });
}

}  // namespace

Result<vesk_core::WindowState> get_window_state(const A11yServices& services, std::string_view display,
                                                std::uint32_t pid, std::uint32_t window, bool include_tree,
                                                bool include_screenshot, const std::filesystem::path& proc) {
    if (!process_live(pid, proc)) {
        return VeskError::invalid_argument("pid " + std::to_string(pid) +
                                           " is not running (the application may have exited)");
    }
    std::future<Result<WindowStateSync>> x_half;
    try {
        x_half = start_x_half(std::string(display), window, pid, include_screenshot, proc);
    } catch (const std::system_error& e) {
        return VeskError::spawn_failed(std::string("task could not start: ") + e.what());
    }

    std::optional<Result<std::vector<Element>>> walked;
    if (include_tree) walked = services.walk_tree(pid);
    Result<WindowStateSync> x = x_half.get();

    if (!x) return x.take_error();
    if (walked && !*walked) return walked->take_error();

    vesk_core::WindowState state;
    state.window_id = window;
    state.title = std::move(x->title);
    state.app_name = std::move(x->process_name);
    state.bounds = x->bounds;
    state.screenshot = std::move(x->screenshot);
    if (walked) {
        vesk_core::AccessibilityTree tree;
        tree.elements.reserve((*walked)->size());
        for (const Element& e : **walked) tree.elements.push_back(to_a11y_element(e));
        state.tree = std::move(tree);
    }
    return state;
}

std::vector<vesk_core::WindowEntry> overview_windows(const vesk_core::x11::Connection& conn,
                                                     const std::vector<ManagedWindow>& managed,
                                                     const std::vector<vesk_core::ProcessEntry>& processes) {
    const auto running = [&](std::uint32_t pid) {
        const auto at = std::lower_bound(processes.begin(), processes.end(), pid,
                                         [](const vesk_core::ProcessEntry& p, std::uint32_t v) { return p.pid < v; });
        return at != processes.end() && at->pid == pid;
    };
    std::vector<vesk_core::WindowEntry> windows;
    for (std::size_t i = 0; i < managed.size(); ++i) {
        const ManagedWindow& m = managed[i];
        if (m.pid && !running(*m.pid)) continue;
        vesk_core::WindowEntry entry;
        entry.window_id = m.window;
        entry.pid = m.pid;
        if (!m.title.empty()) entry.title = m.title;
        entry.z_index = i;
        auto attributes = conn.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(conn.get(), m.window));
        entry.on_screen = attributes.ok() && (*attributes)->map_state == XCB_MAP_STATE_VIEWABLE;
        entry.bounds = window_bounds(conn, conn.root(), m.window);
        windows.push_back(std::move(entry));
    }
    return windows;
}

Result<vesk_core::DesktopOverview> get_desktop_overview(std::string_view display, const std::filesystem::path& proc) {
    return vesk_core::run_job([&]() -> Result<vesk_core::DesktopOverview> {
        auto conn = vesk_core::x11::open_connection(display);
        if (!conn) return conn.take_error();
        vesk_core::DesktopOverview overview;
        overview.processes = list_processes(proc);
        auto managed = managed_windows(*conn, conn->root());
        if (!managed) return managed.take_error();
        overview.windows = overview_windows(*conn, *managed, overview.processes);
        return overview;
    });
}

}  // namespace vesk_state::atspi
