#include "state/src/png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using vesk_core::VeskError;
using vesk_state::decode_png_rgb;
using vesk_state::encode_png_rgb;

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(gen());
    return v;
}

std::uint32_t be32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) |
           d[at + 3];
}

// Rows of the kinds each row filter suits best: repeated rows (Up),
// horizontal gradients (Sub), smooth two-way gradients (Average, Paeth),
// flat colour and noise (None).
std::vector<std::uint8_t> structured(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            unsigned r, g, b;
            switch ((y / 4) % 5) {
                case 0: r = x * 3, g = 9, b = x; break;
                case 1: r = x * 7 + (y / 4) * 11, g = x ^ 0x55, b = 200; break;
                case 2: r = x + y * 2, g = x * 2 + y, b = (x + y) / 2; break;
                case 3: r = g = b = 0xee; break;
                default: r = gen(), g = gen(), b = gen();
            }
            std::uint8_t* p = v.data() + (std::size_t{y} * w + x) * 3;
            p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(g), p[2] = static_cast<std::uint8_t>(b);
        }
    return v;
}

// A screen of dark text on white: lines of sparse glyph pixels, blank rows
// between them, a few runs of noise. Large sizes of it are compressed in
// several bands.
std::vector<std::uint8_t> screen(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(std::size_t{w} * h * 3, 0xff);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = v.data() + std::size_t{y} * w * 3;
        if (y % 17 < 4) continue;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (y % 97 == 50 && x < w / 3) {
                for (int k = 0; k < 3; ++k) row[x * 3 + k] = static_cast<std::uint8_t>(gen());
            } else if (gen() % 9 == 0) {
                row[x * 3] = row[x * 3 + 1] = 0x20, row[x * 3 + 2] = static_cast<std::uint8_t>(0x20 + (y % 5) * 40);
            }
        }
    }
    return v;
}

TEST(Png, RoundTripKeepsEveryPixelAndWritesRgb8Header) {
    enum Kind { Noise, Structured, Screen };
    struct Case {
        std::uint32_t w, h;
        Kind kind;
    };
    for (Case c : {Case{1, 1, Noise}, Case{7, 3, Noise}, Case{3, 7, Noise}, Case{257, 64, Noise},
                   Case{1, 40, Structured}, Case{2, 40, Structured}, Case{300, 80, Structured},
                   Case{1280, 800, Screen}, Case{701, 999, Screen}, Case{400000, 2, Screen}, Case{640, 700, Noise},
                   Case{1280, 800, Structured}}) {
        const char* kinds[] = {" noise", " structured", " screen"};
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + kinds[c.kind]);
        auto rgb = c.kind == Noise        ? noise(std::size_t{c.w} * c.h * 3, c.w * 31 + c.h)
                   : c.kind == Structured ? structured(c.w, c.h, c.w)
                                          : screen(c.w, c.h, c.w);
        auto png = encode_png_rgb(rgb, c.w, c.h);
        ASSERT_TRUE(png.ok()) << png.error().text();
        const auto& bytes = *png;
        ASSERT_GT(bytes.size(), 33u);
        const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), bytes.begin()));
        EXPECT_EQ(be32(bytes, 16), c.w);
        EXPECT_EQ(be32(bytes, 20), c.h);
        EXPECT_EQ(bytes[24], 8);  // bit depth
        EXPECT_EQ(bytes[25], 2);  // colour type RGB, no alpha

        auto image = decode_png_rgb(bytes);
        ASSERT_TRUE(image.ok()) << image.error().text();
        EXPECT_EQ(image->width, c.w);
        EXPECT_EQ(image->height, c.h);
        EXPECT_EQ(image->pixels, rgb);
    }
}

// A screen whose drawn parts (text on flat colour) sit between rows that
// only change a little from one to the next (gradients with a trace of
// noise), and a band of rows of which exactly half the pixels repeat the
// row above: raw and predicted rows alternate across band boundaries.
std::vector<std::uint8_t> mixed(std::uint32_t w, std::uint32_t h, unsigned seed) {
    auto v = screen(w, h, seed);
    std::mt19937 gen(seed);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = v.data() + std::size_t{y} * w * 3;
        if (y % 50 < 20) {
            for (std::uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    row[x * 3 + k] = static_cast<std::uint8_t>(x / 3 + y * (k + 1) + gen() % 3);
        } else if (y % 50 >= 40 && y > 0) {
            std::memcpy(row, row - w * 3, w * 3);
            for (std::uint32_t x = 0; x < w; x += 2) row[x * 3] = static_cast<std::uint8_t>(row[x * 3] + 1);
        }
    }
    return v;
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
    std::uint32_t crc;
};

std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        if (at + 12 + length > png.size()) break;
        Chunk c{std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
                std::vector<std::uint8_t>(png.begin() + static_cast<long>(at) + 8,
                                          png.begin() + static_cast<long>(at + 8 + length)),
                be32(png, at + 8 + length)};
        out.push_back(std::move(c));
        at += 12 + length;
    }
    return out;
}

// The image data must be one zlib stream that ends exactly where the data
// end, holding one filter type and the residuals per row: a decoder that
// stops reading once it has every row would take a stream whose pieces
// join badly (a band not flushed to a byte boundary, a last band that does
// not end the stream, bytes after its end) without a word.
TEST(Png, ImageDataIsOneCompleteZlibStream) {
    struct Case {
        std::uint32_t w, h;
        bool mixed_rows;
    };
    for (Case c : {Case{1280, 800, false}, Case{1280, 800, true}, Case{701, 999, true}, Case{300, 80, true},
                   Case{5, 3, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.mixed_rows ? " mixed" : " screen"));
        const auto rgb = c.mixed_rows ? mixed(c.w, c.h, c.w) : screen(c.w, c.h, c.w);
        auto png = encode_png_rgb(rgb, c.w, c.h);
        ASSERT_TRUE(png.ok()) << png.error().text();
        const auto chunks = chunks_of(*png);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        std::vector<std::uint8_t> idat;
        for (const Chunk& k : chunks) {
            std::vector<std::uint8_t> typed(k.type.begin(), k.type.end());
            typed.insert(typed.end(), k.data.begin(), k.data.end());
            EXPECT_EQ(crc32(0, typed.data(), static_cast<uInt>(typed.size())), k.crc) << k.type;
            if (k.type == "IDAT") idat.insert(idat.end(), k.data.begin(), k.data.end());
        }

        const std::size_t stride = std::size_t{c.w} * 3 + 1;
        // One byte more than the rows need: a stream holding more shows.
        std::vector<std::uint8_t> rows(stride * c.h + 1);
        z_stream zs{};
        ASSERT_EQ(inflateInit(&zs), Z_OK);
        zs.next_in = idat.data();
        zs.avail_in = static_cast<uInt>(idat.size());
        zs.next_out = rows.data();
        zs.avail_out = static_cast<uInt>(rows.size());
        const int result = inflate(&zs, Z_FINISH);
        const std::size_t left_in = zs.avail_in;
        const std::size_t written = rows.size() - zs.avail_out;
        inflateEnd(&zs);
        EXPECT_EQ(result, Z_STREAM_END) << (zs.msg ? zs.msg : "");
        EXPECT_EQ(left_in, 0u);
        ASSERT_EQ(written, stride * c.h);
        for (std::uint32_t r = 0; r < c.h; ++r) ASSERT_LE(rows[r * stride], 4) << "row " << r;

        auto image = decode_png_rgb(*png);
        ASSERT_TRUE(image.ok()) << image.error().text();
        EXPECT_EQ(image->pixels, rgb);
    }
}

TEST(Png, ShortPixelBufferIsRefused) {
    std::vector<std::uint8_t> rgb(4 * 4 * 3 - 1);
    auto png = encode_png_rgb(rgb, 4, 4);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), VeskError::invalid_argument("failed to create image buffer"));
}

TEST(Png, ZeroWidthFailsWithTheEncodersMessage) {
    std::vector<std::uint8_t> rgb;
    auto png = encode_png_rgb(rgb, 0, 5);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error().kind(), VeskError::Kind::InvalidArgument);
    EXPECT_FALSE(png.error().detail().empty());
}

TEST(Png, BrokenInputFailsToDecode) {
    auto rgb = noise(16 * 16 * 3, 5);
    auto png = encode_png_rgb(rgb, 16, 16);
    ASSERT_TRUE(png.ok());
    std::vector<std::vector<std::uint8_t>> inputs = {
        {},
        {1, 2, 3, 4, 5, 6, 7, 8, 9},
        std::vector<std::uint8_t>(png->begin(), png->begin() + static_cast<long>(png->size() / 2)),
    };
    auto corrupt = *png;
    corrupt[40] ^= 0xff;  // inside the image data: CRC or zlib failure
    inputs.push_back(corrupt);
    for (const auto& in : inputs) {
        auto image = decode_png_rgb(in);
        ASSERT_FALSE(image.ok()) << "input of " << in.size() << " bytes decoded";
        EXPECT_EQ(image.error().kind(), VeskError::Kind::InvalidArgument);
        EXPECT_FALSE(image.error().detail().empty());
    }
}

}  // namespace
