// PNG encoding of RGB8 images (fast compression, adaptive row filters) and
// decoding of PNG files into RGB8.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/error.hpp"

namespace vesk_state {

// Tightly packed RGB8 rows, top to bottom.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Encodes width x height RGB8 pixels as a PNG (colour type 2, 8 bits per
// channel, zlib level 1, a filter chosen per row). `rgb` must hold at least
// width * height * 3 bytes; fails with InvalidArgument "failed to create
// image buffer" otherwise, and with InvalidArgument carrying the encoder's
// message when encoding fails.
vesk_core::Result<std::vector<std::uint8_t>> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                            std::uint32_t height);

// Decodes any PNG into RGB8 (palette, grey and 16-bit images are expanded,
// alpha is dropped), without the decoder's size limits. Fails with
// InvalidArgument carrying the decoder's message.
vesk_core::Result<RgbImage> decode_png_rgb(std::span<const std::uint8_t> png);

}  // namespace vesk_state
