// Scaling a captured screen into a cell's picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk_preview {

// Scales a frame of 4 bytes per pixel in blue, green, red, padding order
// (rows `stride` bytes apart) to out_width x out_height with the triangle
// filter; the result is tightly packed in the same order, padding 0. Empty
// when the frame is shorter than its size says or a size is 0.
std::vector<std::uint8_t> scale_bgrx(const std::uint8_t* data, std::size_t size, std::size_t stride,
                                     std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                                     std::uint32_t out_height);

}  // namespace vesk_preview
