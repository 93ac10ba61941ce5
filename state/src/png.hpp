// PNG encoding of RGB8 images (fast compression, adaptive row filters) and
// decoding of PNG files into RGB8.
#pragma once

#include <cstdint>
#include <functional>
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
// channel, a filter chosen per row, a fast deflate level chosen by how
// compressible the filtered rows are). `rgb` must hold at least
// width * height * 3 bytes; fails with InvalidArgument "failed to create
// image buffer" otherwise, and with InvalidArgument carrying the encoder's
// message when encoding fails.
vesk_core::Result<std::vector<std::uint8_t>> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                            std::uint32_t height);

// Hands out row `row` of an image as width * 3 bytes of RGB8: a pointer
// into the caller's own pixels, or `scratch` (width * 3 bytes) filled by
// the call. A large image is read in horizontal bands on several threads
// at once: each thread asks for the row above its band, then the band's
// rows in order, and has its own scratch buffers; a pointer handed out
// must stay valid until the thread's next call but one.
using RowSource = std::function<const std::uint8_t*(std::uint32_t row, std::uint8_t* scratch)>;

// Encodes the rows that `rows` hands out, as encode_png_rgb does, without
// an RGB copy of the whole image. Fails with InvalidArgument for a zero
// width or height.
vesk_core::Result<std::vector<std::uint8_t>> encode_png_rows(std::uint32_t width, std::uint32_t height,
                                                             const RowSource& rows);

// Decodes any PNG into RGB8 (palette, grey and 16-bit images are expanded,
// alpha is dropped), without the decoder's size limits. Fails with
// InvalidArgument carrying the decoder's message.
vesk_core::Result<RgbImage> decode_png_rgb(std::span<const std::uint8_t> png);

}  // namespace vesk_state
