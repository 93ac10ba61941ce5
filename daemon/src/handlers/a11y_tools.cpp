// The accessibility and desktop tools: element click, value, menu and state
// verification, window state, desktop overview and the user's windows. Pids
// and window ids held as 64-bit numbers reach the driver as their low 32
// bits; element indexes pass unchanged.
#include "core/src/numeric.hpp"
#include "daemon/src/handlers/a11y_json.hpp"
#include "daemon/src/handlers/driver_call.hpp"
#include "state/src/windows.hpp"

namespace vesk_daemon::handlers {
namespace {

using vesk_core::Driver;
using vesk_core::low_u32;
using vesk_core::VeskError;

// The most predicates one verification takes.
constexpr std::size_t max_predicates = 8;

// The predicates as the engine takes them: a window predicate without
// `exists` asserts that a window exists.
std::vector<vesk_core::StateExpectation> expectations_of(const std::vector<tools::StateExpectationArgs>& expect) {
    std::vector<vesk_core::StateExpectation> out;
    out.reserve(expect.size());
    for (const auto& e : expect) {
        vesk_core::StateExpectation x;
        if (e.window) x.window = vesk_core::WindowExpectation{e.window->exists.value_or(true), e.window->title_contains};
        if (e.element) x.element = vesk_core::ElementExpectation{e.element->role, e.element->label_contains};
        out.push_back(std::move(x));
    }
    return out;
}

}  // namespace

ToolValue click_element(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::ClickElementArgs>(
        state, arguments, [](const Driver& d, const tools::ClickElementArgs& a) {
            return d.click_element(low_u32(a.pid), a.index, mouse_button(a.button));
        });
}

ToolValue set_value(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::SetValueArgs>(state, arguments, [](const Driver& d, const tools::SetValueArgs& a) {
        return d.set_value(low_u32(a.pid), a.index, a.value);
    });
}

ToolValue invoke_menu(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::InvokeMenuArgs>(state, arguments, [](const Driver& d, const tools::InvokeMenuArgs& a) {
        return d.invoke_menu(a.pid, a.path);
    });
}

ToolValue verify_state(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::VerifyStateArgs>(arguments);
    if (!args) return args.take_error();
    const auto count_error = [] { return VeskError::invalid_argument("expect requires 1 to 8 predicates"); };
    if (args->expect.empty()) return count_error();
    for (std::size_t i = 0; i < args->expect.size(); ++i) {
        const auto& window = args->expect[i].window;
        if (window && window->exists == false) {
            return VeskError::invalid_argument("expect[" + std::to_string(i) +
                                               "].window.exists=false cannot be verified (absence is not "
                                               "provable); only true is accepted");
        }
    }
    if (args->expect.size() > max_predicates) return count_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();

    auto result = (*driver)->verify_state(args->pid, expectations_of(args->expect));
    if (!result) return result.take_error();
    Json outcomes = Json::array();
    for (const auto& [satisfied, observed] : result->results)
        outcomes.push_back({{"satisfied", satisfied}, {"observed", observed}});
    return Json{{"status", result->status}, {"results", std::move(outcomes)}};
}

ToolValue get_window_state(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::GetWindowStateArgs>(arguments);
    if (!args) return args.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    auto window = (*driver)->get_window_state(low_u32(args->pid), low_u32(args->window_id), args->include_tree,
                                              args->include_screenshot);
    if (!window) return window.take_error();
    return window_state_json(*window);
}

ToolValue get_desktop_overview(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::DesktopOverviewArgs>(arguments);
    if (!args) return args.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    auto overview = (*driver)->get_desktop_overview();
    if (!overview) return overview.take_error();

    Json processes = Json::array();
    for (const auto& p : overview->processes) processes.push_back(process_json(p));
    Json windows = Json::array();
    for (const auto& w : overview->windows) {
        if (args->pid && w.pid != args->pid) continue;
        if (args->on_screen_only.value_or(false) && !w.on_screen) continue;
        windows.push_back(window_entry_json(w));
    }
    return Json{{"processes", std::move(processes)}, {"windows", std::move(windows)}};
}

ToolValue list_user_windows(const DaemonState&, const Json& arguments) {
    auto args = tools::parse_args<tools::ListUserWindowsArgs>(arguments);
    if (!args) return args.take_error();
    std::optional<std::string_view> filter;
    if (args->name) filter = *args->name;
    auto windows = vesk_state::list_user_windows(filter);
    if (!windows) return windows.take_error();
    Json list = Json::array();
    for (const auto& w : *windows) list.push_back(user_window_json(w));
    return Json{{"count", windows->size()}, {"windows", std::move(list)}};
}

}  // namespace vesk_daemon::handlers
