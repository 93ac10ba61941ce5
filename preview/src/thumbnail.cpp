#include "preview/src/thumbnail.hpp"

#include "state/src/resize.hpp"

namespace vesk_preview {

std::vector<std::uint8_t> scale_bgrx(const std::uint8_t* data, std::size_t size, std::size_t stride,
                                     std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                                     std::uint32_t out_height) {
    if (width == 0 || height == 0 || out_width == 0 || out_height == 0) return {};
    if (stride < std::size_t{width} * 4 || size < stride * (height - 1) + std::size_t{width} * 4) return {};
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    std::uint8_t* o = rgb.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* p = data + y * stride;
        for (std::uint32_t x = 0; x < width; ++x, p += 4, o += 3) {
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        }
    }
    std::vector<std::uint8_t> scaled = vesk_state::resize_rgb_triangle(rgb, width, height, out_width, out_height);
    if (scaled.empty()) return {};
    std::vector<std::uint8_t> out(std::size_t{out_width} * out_height * 4);
    const std::uint8_t* s = scaled.data();
    for (std::size_t i = 0; i < out.size(); i += 4, s += 3) {
        out[i] = s[2];
        out[i + 1] = s[1];
        out[i + 2] = s[0];
        out[i + 3] = 0;
    }
    return out;
}

}  // namespace vesk_preview
