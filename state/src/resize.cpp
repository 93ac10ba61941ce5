#include "state/src/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vesk_state {
namespace {

// The source pixels and normalised weights that make up one output sample.
struct Taps {
    std::size_t first = 0;
    std::vector<float> weights;
};

// One output sample per position along an axis of `in` source pixels.
// Sample o is centred at source coordinate (o + 0.5) * ratio; a source pixel
// i (centred at i + 0.5) weighs 1 - |distance| / scale, where the scale is
// the reduction factor (at least 1) and so is the filter's reach.
std::vector<Taps> axis_taps(std::uint32_t in, std::uint32_t out) {
    std::vector<Taps> taps(out);
    const double ratio = static_cast<double>(in) / static_cast<double>(out);
    const double scale = std::max(ratio, 1.0);
    for (std::uint32_t o = 0; o < out; ++o) {
        const double centre = (static_cast<double>(o) + 0.5) * ratio;
        auto lo = static_cast<std::int64_t>(std::floor(centre - scale));
        auto hi = static_cast<std::int64_t>(std::ceil(centre + scale));
        lo = std::clamp<std::int64_t>(lo, 0, static_cast<std::int64_t>(in) - 1);
        hi = std::clamp<std::int64_t>(hi, lo + 1, static_cast<std::int64_t>(in));
        Taps& t = taps[o];
        t.first = static_cast<std::size_t>(lo);
        double sum = 0.0;
        std::vector<double> w;
        w.reserve(static_cast<std::size_t>(hi - lo));
        for (std::int64_t i = lo; i < hi; ++i) {
            double d = std::fabs((static_cast<double>(i) + 0.5 - centre) / scale);
            double v = d < 1.0 ? 1.0 - d : 0.0;
            w.push_back(v);
            sum += v;
        }
        t.weights.resize(w.size());
        if (sum <= 0.0) {
            // Cannot happen for in >= 1 (the nearest pixel is within reach),
            // but never divide by zero: take the nearest pixel.
            std::fill(t.weights.begin(), t.weights.end(), 0.0f);
            t.weights.front() = 1.0f;
        } else {
            for (std::size_t k = 0; k < w.size(); ++k) t.weights[k] = static_cast<float>(w[k] / sum);
        }
    }
    return taps;
}

std::uint8_t to_byte(float v) {
    v = std::round(v);
    if (v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

}  // namespace

std::vector<std::uint8_t> resize_rgb_triangle(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t out_width,
                                              std::uint32_t out_height) {
    if (width == 0 || height == 0 || out_width == 0 || out_height == 0) return {};
    const std::size_t in_w = width, in_h = height, ow = out_width, oh = out_height;
    if (in_w > SIZE_MAX / 3 / in_h || rgb.size() < in_w * in_h * 3) return {};

    // Horizontal pass into a float buffer (out_width x height), then the
    // vertical pass into the output.
    const std::vector<Taps> xt = axis_taps(width, out_width);
    const std::vector<Taps> yt = axis_taps(height, out_height);
    std::vector<float> mid(ow * in_h * 3);
    for (std::size_t y = 0; y < in_h; ++y) {
        const std::uint8_t* src = rgb.data() + y * in_w * 3;
        float* dst = mid.data() + y * ow * 3;
        for (std::size_t x = 0; x < ow; ++x) {
            const Taps& t = xt[x];
            float r = 0, g = 0, b = 0;
            const std::uint8_t* p = src + t.first * 3;
            for (float w : t.weights) {
                r += w * p[0];
                g += w * p[1];
                b += w * p[2];
                p += 3;
            }
            dst[x * 3] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = b;
        }
    }

    std::vector<std::uint8_t> out(ow * oh * 3);
    std::vector<float> row(ow * 3);
    for (std::size_t y = 0; y < oh; ++y) {
        const Taps& t = yt[y];
        std::fill(row.begin(), row.end(), 0.0f);
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float w = t.weights[k];
            const float* src = mid.data() + (t.first + k) * ow * 3;
            for (std::size_t i = 0; i < ow * 3; ++i) row[i] += w * src[i];
        }
        std::uint8_t* dst = out.data() + y * ow * 3;
        for (std::size_t i = 0; i < ow * 3; ++i) dst[i] = to_byte(row[i]);
    }
    return out;
}

}  // namespace vesk_state
