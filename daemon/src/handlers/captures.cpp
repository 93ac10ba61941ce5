// The picture tools: a whole window, a zoomed region that later pointer
// calls can take coordinates from, and the window under the pointer after a
// hover.
#include <mutex>
#include <string>

#include "core/src/cancel.hpp"
#include "core/src/numeric.hpp"
#include "daemon/src/handlers/image_result.hpp"
#include "daemon/src/handlers/lookup.hpp"
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"

namespace vesk_daemon::handlers {
namespace {

constexpr std::uint64_t kDefaultHoverMs = 1500;

void remember_zoom(const DaemonState& state, const std::string& display_id, const vesk_core::RegionCapture& c) {
    std::lock_guard guard(state.zoom->mutex);
    state.zoom->value.insert_or_assign(display_id, ZoomContext{c.origin_x, c.origin_y, c.scale});
}

}  // namespace

ToolValue screenshot_window(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::CaptureWindowArgs>(arguments);
    if (!args) return args.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    auto shot = (*driver)->screenshot_window(vesk_core::low_u32(args->window_id));
    if (!shot) return shot.take_error();
    return image_or_saved(std::move(shot->png), args->save_to);
}

ToolValue zoom(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::ZoomArgs>(arguments);
    if (!args) return args.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    auto capture =
        (*driver)->capture_region(vesk_core::low_u32(args->window_id), args->x1, args->y1, args->x2, args->y2);
    if (!capture) return capture.take_error();
    // Stored before the image is saved: a failed save still leaves the
    // context of the image that was taken.
    remember_zoom(state, args->display_id, *capture);
    auto result = image_or_saved(std::move(capture->png), args->save_to);
    if (!result) return result.take_error();
    (*result)["zoom"] = Json{{"display_origin", {{"x", capture->origin_x}, {"y", capture->origin_y}}},
                             {"scale", capture->scale}};
    return result;
}

ToolValue hover(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::HoverArgs>(arguments);
    if (!args) return args.take_error();
    auto driver = find_driver(state, args->display_id);
    if (!driver) return driver.take_error();
    // Plain display pixels: no zoom mapping.
    auto moved = (*driver)->move_mouse(vesk_core::saturate_float<std::int32_t>(args->x),
                                       vesk_core::saturate_float<std::int32_t>(args->y));
    if (!moved) return moved.take_error();
    // A huge duration sleeps (practically) forever, unless the client hangs up.
    if (!vesk_core::call_pause_ms(args->duration_ms.value_or(kDefaultHoverMs)))
        return vesk_core::call_cancelled_error();
    auto hit = (*driver)->capture_at_cursor();
    if (!hit) return hit.take_error();
    Json result = image_result(std::move(hit->second.png));
    result["capture"] = hit->first != 0 ? "window" : "full";
    result["cursor"] = Json{{"x", args->x}, {"y", args->y}};
    return result;
}

}  // namespace vesk_daemon::handlers
