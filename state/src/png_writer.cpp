// PNG encoding: our own chunk writer around libdeflate. Rows are filtered as
// they are produced (one filter per row, chosen by the smallest sum of
// absolute residuals) into one buffer, which is deflated in a single call.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "state/src/png.hpp"

namespace vesk_state {

using vesk_core::Result;
using vesk_core::VeskError;

namespace {

// The deflate setting: libdeflate's fastest level.
constexpr int kDeflateLevel = 1;

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, kept for the thread's life: allocating its
// tables costs more than compressing a small capture.
libdeflate_compressor* compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(kDeflateLevel));
    return c.get();
}

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Writes a chunk whose data already sit at `at + 8` (length, type, data,
// CRC); returns the position after it.
std::size_t seal_chunk(std::uint8_t* base, std::size_t at, const char type[4], std::size_t length) {
    put32(base + at, static_cast<std::uint32_t>(length));
    std::memcpy(base + at + 4, type, 4);
    const std::uint32_t crc = libdeflate_crc32(0, base + at + 4, length + 4);
    put32(base + at + 8 + length, crc);
    return at + 12 + length;
}

// The sum of the residuals read as signed bytes, the usual measure of how
// well a filtered row will compress.
std::uint64_t cost(const std::uint8_t* r, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<std::int8_t>(r[i]);
        sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
    }
    return sum;
}

// Filters one row of n bytes (bpp 3) against the row above (`up`, all zero
// for the first row) into `out` (n + 1 bytes: filter type, residuals).
// `scratch` holds four rows of n bytes for the candidates.
class RowFilter {
public:
    explicit RowFilter(std::size_t n) : n_(n), scratch_(n * 4) {}

    void filter(const std::uint8_t* cur, const std::uint8_t* up, std::uint8_t* out) {
        const std::size_t n = n_;
        // A row equal to the one above filters to zeros with Up: nothing
        // can do better, and screens are full of such rows.
        if (up && std::memcmp(cur, up, n) == 0) {
            out[0] = Up;
            std::memset(out + 1, 0, n);
            return;
        }
        std::uint8_t* sub = scratch_.data();
        std::uint8_t* upr = sub + n;
        std::uint8_t* avg = upr + n;
        std::uint8_t* pae = avg + n;
        constexpr std::size_t bpp = 3;
        const std::size_t head = std::min(bpp, n);
        if (!up) {
            // First row: Up is None, Average is Sub with half the left
            // neighbour, Paeth is Sub.
            for (std::size_t i = 0; i < head; ++i) sub[i] = avg[i] = cur[i];
            for (std::size_t i = bpp; i < n; ++i) {
                sub[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
                avg[i] = static_cast<std::uint8_t>(cur[i] - (cur[i - bpp] >> 1));
            }
            const std::uint64_t c_none = cost(cur, n), c_sub = cost(sub, n), c_avg = cost(avg, n);
            emit(out, c_none <= c_sub && c_none <= c_avg ? None : c_sub <= c_avg ? Sub : Average, cur, sub, avg);
            return;
        }
        for (std::size_t i = 0; i < head; ++i) {
            sub[i] = cur[i];
            upr[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
            avg[i] = static_cast<std::uint8_t>(cur[i] - (up[i] >> 1));
            pae[i] = upr[i];  // the predictor is the byte above
        }
        candidates(cur, up, sub, upr, avg, pae, n);
        const std::array<std::uint64_t, 5> costs = {cost(cur, n), cost(sub, n), cost(upr, n), cost(avg, n),
                                                    cost(pae, n)};
        const auto best = static_cast<Filter>(std::min_element(costs.begin(), costs.end()) - costs.begin());
        const std::uint8_t* rows[5] = {cur, sub, upr, avg, pae};
        out[0] = best;
        std::memcpy(out + 1, rows[best], n);
    }

private:
    // The Sub, Up, Average and Paeth residuals of bytes bpp to n - 1, in
    // one pass the compiler can vectorise.
    static void candidates(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict up,
                           std::uint8_t* __restrict sub, std::uint8_t* __restrict upr, std::uint8_t* __restrict avg,
                           std::uint8_t* __restrict pae, std::size_t n) {
        constexpr std::size_t bpp = 3;
        for (std::size_t i = bpp; i < n; ++i) {
            const int x = cur[i], a = cur[i - bpp], b = up[i], c = up[i - bpp];
            sub[i] = static_cast<std::uint8_t>(x - a);
            upr[i] = static_cast<std::uint8_t>(x - b);
            avg[i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int near_b = pb <= pc ? b : c;
            const int pred = (pa <= pb && pa <= pc) ? a : near_b;
            pae[i] = static_cast<std::uint8_t>(x - pred);
        }
    }

    void emit(std::uint8_t* out, Filter f, const std::uint8_t* none, const std::uint8_t* sub,
              const std::uint8_t* avg) {
        out[0] = f;
        std::memcpy(out + 1, f == None ? none : f == Sub ? sub : avg, n_);
    }

    std::size_t n_;
    std::vector<std::uint8_t> scratch_;
};

Result<std::vector<std::uint8_t>> encode(std::uint32_t width, std::uint32_t height, const RowSource& rows) {
    if (width == 0 || height == 0) return VeskError::invalid_argument("PNG image width and height must be at least 1");
    if (width > 0x7fffffffu || height > 0x7fffffffu)
        return VeskError::invalid_argument("PNG image width or height exceeds the limit");
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    std::size_t filtered_size = 0;
    if (__builtin_mul_overflow(row_bytes + 1, std::size_t{height}, &filtered_size))
        return VeskError::invalid_argument("PNG image too large");
    libdeflate_compressor* c = compressor();
    if (!c) return VeskError::invalid_argument("cannot create PNG encoder");

    try {
        std::vector<std::uint8_t> filtered(filtered_size);
        {
            // The previous row is kept as RGB: a source may hand out its
            // rows in one scratch buffer, so two alternate.
            std::vector<std::uint8_t> scratch(row_bytes * 2);
            RowFilter filter(row_bytes);
            const std::uint8_t* above = nullptr;
            for (std::uint32_t r = 0; r < height; ++r) {
                std::uint8_t* mine = scratch.data() + (r & 1) * row_bytes;
                const std::uint8_t* cur = rows(r, mine);
                filter.filter(cur, above, filtered.data() + r * (row_bytes + 1));
                above = cur;
            }
        }

        static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        const std::size_t bound = libdeflate_zlib_compress_bound(c, filtered.size());
        // Signature, IHDR (25), IDAT header and CRC (12), IEND (12).
        std::vector<std::uint8_t> png(8 + 25 + 12 + bound + 12);
        std::uint8_t* p = png.data();
        std::memcpy(p, kSignature, 8);
        std::uint8_t* ihdr = p + 8 + 8;
        put32(ihdr, width);
        put32(ihdr + 4, height);
        ihdr[8] = 8;   // bit depth
        ihdr[9] = 2;   // colour type RGB
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filtering
        ihdr[12] = 0;  // no interlace
        std::size_t at = seal_chunk(p, 8, "IHDR", 13);
        const std::size_t z = libdeflate_zlib_compress(c, filtered.data(), filtered.size(), p + at + 8, bound);
        if (z == 0 || z > 0x7fffffffu) return VeskError::invalid_argument("PNG compression failed");
        at = seal_chunk(p, at, "IDAT", z);
        at = seal_chunk(p, at, "IEND", 0);
        png.resize(at);
        // The buffer was sized for data that do not compress; give most of
        // it back when they did.
        if (png.size() < png.capacity() / 2) png.shrink_to_fit();
        return png;
    } catch (const std::bad_alloc&) {
        return VeskError::invalid_argument("out of memory while writing PNG");
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rows(std::uint32_t width, std::uint32_t height, const RowSource& rows) {
    return encode(width, height, rows);
}

Result<std::vector<std::uint8_t>> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                 std::uint32_t height) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    if (height != 0 && row_bytes > std::numeric_limits<std::size_t>::max() / height)
        return VeskError::invalid_argument("failed to create image buffer");
    if (rgb.size() < row_bytes * height) return VeskError::invalid_argument("failed to create image buffer");
    return encode(width, height, [&](std::uint32_t r, std::uint8_t*) { return rgb.data() + r * row_bytes; });
}

}  // namespace vesk_state
