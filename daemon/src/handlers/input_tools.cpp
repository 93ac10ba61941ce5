// The pointer and keyboard tools: click, move, drag, scroll, type, key and
// the cursor position. Each reads its record, converts the numbers to the
// driver's 32-bit widths (the low 32 bits, nothing clamped) and makes one
// driver call.
#include "core/src/numeric.hpp"
#include "daemon/src/handlers/driver_call.hpp"
#include "daemon/src/handlers/resolve_coord.hpp"

namespace vesk_daemon::handlers {
namespace {

using vesk_core::Driver;
using vesk_core::low_i32;
using vesk_core::low_u32;

}  // namespace

ToolValue click(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::ClickArgs>(arguments);
    if (!args) return args.take_error();
    auto at = resolve_coord(state, args->display_id, args->x, args->y, args->from_zoom.value_or(false));
    if (!at) return at.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    return success_of((*driver)->click(low_i32(at->first), low_i32(at->second), mouse_button(args->button),
                                       low_u32(args->count.value_or(1))));
}

ToolValue move_mouse(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::MoveArgs>(arguments);
    if (!args) return args.take_error();
    auto at = resolve_coord(state, args->display_id, args->x, args->y, args->from_zoom.value_or(false));
    if (!at) return at.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    return success_of((*driver)->move_mouse(low_i32(at->first), low_i32(at->second)));
}

ToolValue drag(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::DragArgs>(arguments);
    if (!args) return args.take_error();
    const bool from_zoom = args->from_zoom.value_or(false);
    // Both points are mapped before anything is injected.
    auto from = resolve_coord(state, args->display_id, args->x1, args->y1, from_zoom);
    if (!from) return from.take_error();
    auto to = resolve_coord(state, args->display_id, args->x2, args->y2, from_zoom);
    if (!to) return to.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    return success_of(
        (*driver)->drag(low_i32(from->first), low_i32(from->second), low_i32(to->first), low_i32(to->second)));
}

ToolValue scroll(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::ScrollArgs>(state, arguments, [](const Driver& d, const tools::ScrollArgs& a) {
        return d.scroll(low_i32(a.dx), low_i32(a.dy));
    });
}

ToolValue input_type(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::TypeArgs>(state, arguments, [](const Driver& d, const tools::TypeArgs& a) {
        return d.type_text(a.pid, a.text);
    });
}

ToolValue input_key(const DaemonState& state, const Json& arguments) {
    return driver_call<tools::KeyArgs>(state, arguments, [](const Driver& d, const tools::KeyArgs& a) {
        return d.key(a.key, a.modifiers);
    });
}

ToolValue get_cursor_position(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::DisplayIdArgs>(arguments);
    if (!args) return args.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    auto position = (*driver)->get_cursor_position();
    if (!position) return position.take_error();
    return Json{{"x", position->first}, {"y", position->second}};
}

}  // namespace vesk_daemon::handlers
