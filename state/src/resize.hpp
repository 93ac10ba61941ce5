// Downscaling and upscaling of RGB images with a separable triangle
// (bilinear) filter whose support widens with the reduction factor, so a
// downscaled image averages every source pixel it covers.
#pragma once

#include <cstdint>
#include <vector>

namespace vesk_state {

// Resizes tightly packed RGB8 rows (width x height) to out_width x out_height.
// Returns an empty vector when a dimension is 0 or `rgb` holds fewer than
// width * height * 3 bytes.
std::vector<std::uint8_t> resize_rgb_triangle(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t out_width,
                                              std::uint32_t out_height);

}  // namespace vesk_state
