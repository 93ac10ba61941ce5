#include "state/src/zoom.hpp"

#include <cmath>

#include "core/src/numeric.hpp"

namespace vesk_state {
namespace {

// a when v < a, b when v > b, v otherwise (a NaN passes through).
double clamp_to(double v, double a, double b) {
    if (v < a) return a;
    if (v > b) return b;
    return v;
}

// fmin/fmax ignore a NaN operand, so a NaN corner
// yields to the other one.
double lo_of(double a, double b) { return std::fmin(a, b); }
double hi_of(double a, double b) { return std::fmax(a, b); }

}  // namespace

ZoomPlan plan_zoom(double ox, double oy, double W, double H, double x1, double y1, double x2, double y2) {
    const double lo_x = lo_of(x1, x2), hi_x = hi_of(x1, x2);
    const double lo_y = lo_of(y1, y2), hi_y = hi_of(y1, y2);
    const double m_x = (hi_x - lo_x) * 0.2;
    const double m_y = (hi_y - lo_y) * 0.2;

    double x0 = clamp_to(lo_x - ox - m_x, 0.0, W);
    const double xe = clamp_to(hi_x - ox + m_x, 0.0, W);
    double y0 = clamp_to(lo_y - oy - m_y, 0.0, H);
    const double ye = clamp_to(hi_y - oy + m_y, 0.0, H);

    x0 = std::fmin(x0, std::fmax(W - 1.0, 0.0));
    y0 = std::fmin(y0, std::fmax(H - 1.0, 0.0));

    const double w = std::fmin(W - x0, std::fmax(xe - x0, 1.0));
    const double h = std::fmin(H - y0, std::fmax(ye - y0, 1.0));

    const double s = std::fmin(zoom_max_width / w, 1.0);
    // std::round rounds halves away from zero.
    const double ow = std::round(w * s);
    const double oh = std::round(h * s);

    ZoomPlan plan;
    plan.x = vesk_core::saturate_float<std::int16_t>(x0);
    plan.y = vesk_core::saturate_float<std::int16_t>(y0);
    plan.width = vesk_core::saturate_float<std::uint16_t>(w);
    plan.height = vesk_core::saturate_float<std::uint16_t>(h);
    plan.resample = s < 1.0;
    const std::uint32_t out_w = vesk_core::saturate_float<std::uint32_t>(ow);
    const std::uint32_t out_h = vesk_core::saturate_float<std::uint32_t>(oh);
    plan.out_width = out_w > 1 ? out_w : 1;
    plan.out_height = out_h > 1 ? out_h : 1;
    plan.origin_x = vesk_core::saturate_float<std::int32_t>(ox + x0);
    plan.origin_y = vesk_core::saturate_float<std::int32_t>(oy + y0);
    plan.scale = static_cast<double>(plan.out_width) / w;
    return plan;
}

}  // namespace vesk_state
