// PNG encoding: our own chunk writer around libdeflate and zlib. Rows are
// filtered (one filter per row: raw for a row that mostly repeats the row
// above, otherwise the one of the smallest sum of absolute residuals) into
// one buffer, in horizontal bands on several threads for a large image.
// The level is chosen by how random the residuals are: stored or
// libdeflate's fastest level for hard data, in one call; compressible data
// of a large image is deflated band by band on several threads with zlib,
// each band primed with the 32 KiB before it and ended on a byte boundary,
// so that the pieces join into one zlib stream.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#include "state/src/png.hpp"

namespace vesk_state {

using vesk_core::Result;
using vesk_core::VeskError;

namespace {

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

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

constexpr std::size_t kBpp = 3;

// The magnitude of a residual read as a signed byte.
std::uint8_t magnitude(std::uint8_t residual) {
    const auto v = static_cast<std::int8_t>(residual);
    return static_cast<std::uint8_t>(v < 0 ? -v : v);
}

// The Paeth predictor, in 16-bit arithmetic (which the compiler vectorises
// twice as wide as int).
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const std::int16_t pa = static_cast<std::int16_t>(std::abs(static_cast<std::int16_t>(b - c)));
    const std::int16_t pb = static_cast<std::int16_t>(std::abs(static_cast<std::int16_t>(a - c)));
    const std::int16_t pc = static_cast<std::int16_t>(std::abs(static_cast<std::int16_t>(a + b - 2 * c)));
    const std::uint8_t near_b = pb <= pc ? b : c;
    return (pa <= pb && pa <= pc) ? a : near_b;
}

// The cost of each filter for one row: the sum of its residuals read as
// signed bytes, the usual measure of how well a filtered row compresses.
// One pass over the row the compiler can vectorise; nothing is written.
std::array<std::uint64_t, 5> filter_costs(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict up,
                                          std::size_t n) {
    std::uint32_t none = 0, sub = 0, upc = 0, avg = 0, pae = 0;
    std::array<std::uint64_t, 5> total{};
    auto spill = [&] {
        total[0] += none, total[1] += sub, total[2] += upc, total[3] += avg, total[4] += pae;
        none = sub = upc = avg = pae = 0;
    };
    const std::size_t head = std::min(kBpp, n);
    for (std::size_t i = 0; i < head; ++i) {
        const std::uint8_t x = cur[i], b = up[i];
        none += magnitude(x);
        sub += magnitude(x);
        upc += magnitude(static_cast<std::uint8_t>(x - b));
        avg += magnitude(static_cast<std::uint8_t>(x - (b >> 1)));
        pae += magnitude(static_cast<std::uint8_t>(x - b));
    }
    // Chunks keep the 32-bit sums from overflowing (128 per byte at most).
    for (std::size_t start = head; start < n; start += 1 << 20) {
        const std::size_t end = std::min(n, start + (std::size_t{1} << 20));
        for (std::size_t i = start; i < end; ++i) {
            const std::uint8_t x = cur[i], a = cur[i - kBpp], b = up[i], c = up[i - kBpp];
            none += magnitude(x);
            sub += magnitude(static_cast<std::uint8_t>(x - a));
            upc += magnitude(static_cast<std::uint8_t>(x - b));
            avg += magnitude(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
            pae += magnitude(static_cast<std::uint8_t>(x - paeth(a, b, c)));
        }
        spill();
    }
    spill();
    return total;
}

// Writes the residuals of one filter for a row.
void apply_filter(Filter f, const std::uint8_t* __restrict cur, const std::uint8_t* __restrict up,
                  std::uint8_t* __restrict out, std::size_t n) {
    const std::size_t head = std::min(kBpp, n);
    switch (f) {
        case None:
            std::memcpy(out, cur, n);
            return;
        case Sub:
            for (std::size_t i = 0; i < head; ++i) out[i] = cur[i];
            for (std::size_t i = kBpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - kBpp]);
            return;
        case Up:
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
            return;
        case Average:
            for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - (up[i] >> 1));
            for (std::size_t i = kBpp; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(cur[i] - ((cur[i - kBpp] + up[i]) >> 1));
            return;
        case Paeth:
            for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
            for (std::size_t i = kBpp; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(cur[i] - paeth(cur[i - kBpp], up[i], up[i - kBpp]));
            return;
    }
}

// Whether at least half the pixels of a row repeat the pixel above. Such a
// row is drawn, not photographed: flat colours, text, borders. Its raw
// bytes repeat the rows above and the same glyphs elsewhere, which deflate
// finds as long matches; the residuals of a predicting filter depend on
// the neighbours and break those matches, however small they are.
bool mostly_repeats_above(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict up, std::size_t n) {
    const std::size_t pixels = n / kBpp;
    std::size_t same = 0;
    for (std::size_t i = 0; i < n; i += kBpp)
        same += (cur[i] == up[i]) & (cur[i + 1] == up[i + 1]) & (cur[i + 2] == up[i + 2]);
    return 2 * same >= pixels;
}

// Filters the rows of an image, one filter per row: None for a row that
// mostly repeats the row above, otherwise the filter of the smallest cost.
// Keeps the total of the smallest costs, which says how random the image
// is whichever filters were written.
class RowFilter {
public:
    explicit RowFilter(std::size_t n) : n_(n), zeros_(n, 0) {}

    // Filters row `cur` against the row above (nullptr for the first row)
    // into `out`: the filter type, then n residuals.
    void filter(const std::uint8_t* cur, const std::uint8_t* up, std::uint8_t* out) {
        // A row equal to the one above filters to zeros with Up: nothing
        // can do better, and screens are full of such rows.
        if (up && std::memcmp(cur, up, n_) == 0) {
            out[0] = Up;
            std::memset(out + 1, 0, n_);
            return;
        }
        const std::uint8_t* above = up ? up : zeros_.data();
        const std::array<std::uint64_t, 5> costs = filter_costs(cur, above, n_);
        const auto cheapest = static_cast<Filter>(std::min_element(costs.begin(), costs.end()) - costs.begin());
        cost_ += costs[cheapest];
        const Filter chosen = up && mostly_repeats_above(cur, up, n_) ? None : cheapest;
        out[0] = chosen;
        apply_filter(chosen, cur, above, out + 1, n_);
    }

    // The sum of the smallest filter costs so far.
    std::uint64_t cost() const { return cost_; }

private:
    std::size_t n_;
    std::vector<std::uint8_t> zeros_;
    std::uint64_t cost_ = 0;
};

// The deflate level for filtered data whose residuals average `mean`
// (0 to 128, signed-byte magnitude): stored blocks for data as random as
// noise, which no level shrinks; libdeflate's fastest level for hard data,
// on which it beats the next one; level 2 for the rest, which on screens
// is both faster and smaller than level 1. (A large image of the rest is
// compressed in bands instead, see kBandLevel.)
int deflate_level(double mean) {
    if (mean >= 40) return 0;
    if (mean >= 12) return 1;
    return 2;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per level and thread, kept for the thread's life:
// allocating its tables costs more than compressing a small capture.
libdeflate_compressor* compressor(int level) {
    thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorFree>, 3> kept;
    auto& c = kept[static_cast<std::size_t>(level)];
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    return c.get();
}

// Images are cut into bands of about this many filtered bytes, at most
// kMaxBands of them, whatever the machine: the output does not depend on
// the number of processors.
constexpr std::size_t kBandBytes = 384 * 1024;
constexpr std::size_t kMaxBands = 8;
// The zlib level of banded compression: on screens, smaller than
// libdeflate's fast levels, and as fast once spread over the bands.
constexpr int kBandLevel = 6;
// How hard a band's compressor looks for matches, in place of the level's
// own settings: a somewhat longer chain, and a second look at the next
// byte after any match short of the longest. Raw rows of drawn pixels
// repeat the rows above in long matches that the level's first good match
// would cut short. On screens this saves a few percent for a fifth more
// time; longer chains cost more time than they save bytes.
struct MatchSearch {
    int good, lazy, nice, chain;
};
constexpr MatchSearch kBandSearch{4, 258, 258, 160};
// Deflate's window: what a band's compressor is primed with.
constexpr std::size_t kWindow = 32 * 1024;

// Runs work(0) to work(count - 1), band 0 on the calling thread and the
// others each on a thread of its own (on the calling thread too when no
// thread can be started). False when a band ran out of memory.
template <typename Work>
bool run_bands(std::size_t count, const Work& work) {
    std::atomic<bool> failed = false;
    auto guarded = [&](std::size_t b) {
        try {
            work(b);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> inline_bands;
    threads.reserve(count);
    inline_bands.reserve(count);
    for (std::size_t b = 1; b < count; ++b) {
        try {
            threads.emplace_back([&guarded, b] { guarded(b); });
        } catch (const std::system_error&) {
            inline_bands.push_back(b);
        }
    }
    guarded(0);
    for (std::size_t b : inline_bands) guarded(b);
    for (auto& t : threads) t.join();
    return !failed;
}

// One band's share of the image: rows [first, end) and, once compressed,
// its raw deflate data and the Adler-32 of its filtered bytes.
struct Band {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::uint64_t cost = 0;
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t out_size = 0;
    std::uint32_t adler = 1;
    bool failed = false;
};

// Compresses `band` of `filtered` (rows of `stride` bytes) as raw deflate
// data ending on a byte boundary, or, for the last band, ending the stream.
void deflate_band(Band& band, bool last, const std::uint8_t* filtered, std::size_t stride) {
    const std::uint8_t* begin = filtered + band.first * stride;
    const std::size_t size = (band.end - band.first) * stride;
    band.adler = static_cast<std::uint32_t>(libdeflate_adler32(1, begin, size));
    z_stream zs{};
    if (deflateInit2(&zs, kBandLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.failed = true;
        return;
    }
    const std::size_t before = std::min<std::size_t>(kWindow, band.first * stride);
    bool ok = deflateTune(&zs, kBandSearch.good, kBandSearch.lazy, kBandSearch.nice, kBandSearch.chain) == Z_OK;
    ok = ok && (before == 0 || deflateSetDictionary(&zs, begin - before, static_cast<uInt>(before)) == Z_OK);
    // Room for the worst case plus the empty stored block of a flush.
    const std::size_t capacity = deflateBound(&zs, size) + 16;
    band.out.reset(new (std::nothrow) std::uint8_t[capacity]);
    ok = ok && band.out;
    if (ok) {
        zs.next_in = const_cast<Bytef*>(begin);
        zs.avail_in = static_cast<uInt>(size);
        zs.next_out = band.out.get();
        zs.avail_out = static_cast<uInt>(capacity);
        const int result = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
        // A flush is complete only when it left room in the output.
        ok = (last ? result == Z_STREAM_END : result == Z_OK && zs.avail_out > 0) && zs.avail_in == 0;
        band.out_size = capacity - zs.avail_out;
    }
    deflateEnd(&zs);
    band.failed = !ok;
}

Result<std::vector<std::uint8_t>> encode(std::uint32_t width, std::uint32_t height, const RowSource& rows) {
    if (width == 0 || height == 0) return VeskError::invalid_argument("PNG image width and height must be at least 1");
    if (width > 0x7fffffffu || height > 0x7fffffffu)
        return VeskError::invalid_argument("PNG image width or height exceeds the limit");
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    const std::size_t stride = row_bytes + 1;
    std::size_t filtered_size = 0;
    if (__builtin_mul_overflow(stride, std::size_t{height}, &filtered_size))
        return VeskError::invalid_argument("PNG image too large");

    try {
        // Buffers that are written whole before they are read: left
        // uninitialised rather than cleared first.
        std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[filtered_size]);
        const std::size_t band_count =
            std::clamp<std::size_t>(filtered_size / kBandBytes, 1, std::min<std::size_t>(kMaxBands, height));
        std::vector<Band> bands(band_count);
        for (std::size_t b = 0; b < band_count; ++b) {
            bands[b].first = static_cast<std::uint32_t>(height * b / band_count);
            bands[b].end = static_cast<std::uint32_t>(height * (b + 1) / band_count);
        }
        // Each band filters its rows, after reading the row above its first
        // one. The previous row is kept as RGB: a source may hand out its
        // rows in one scratch buffer, so two alternate.
        std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[row_bytes * 2 * band_count]);
        const bool filtered_all = run_bands(band_count, [&](std::size_t b) {
            Band& band = bands[b];
            RowFilter filter(row_bytes);
            std::uint8_t* own = scratch.get() + b * row_bytes * 2;
            const std::uint8_t* above = nullptr;
            if (band.first > 0) above = rows(band.first - 1, own + ((band.first - 1) & 1) * row_bytes);
            for (std::uint32_t r = band.first; r < band.end; ++r) {
                const std::uint8_t* cur = rows(r, own + (r & 1) * row_bytes);
                filter.filter(cur, above, filtered.get() + r * stride);
                above = cur;
            }
            band.cost = filter.cost();
        });
        if (!filtered_all) throw std::bad_alloc();
        scratch.reset();
        std::uint64_t cost = 0;
        for (const Band& band : bands) cost += band.cost;
        const int level = deflate_level(static_cast<double>(cost) / static_cast<double>(filtered_size));

        static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        const bool banded = band_count > 1 && level >= 2;
        libdeflate_compressor* c = nullptr;
        std::size_t bound = 0;
        if (banded) {
            if (!run_bands(band_count, [&](std::size_t b) {
                    deflate_band(bands[b], b + 1 == band_count, filtered.get(), stride);
                }))
                throw std::bad_alloc();
            // zlib header and Adler-32 around the bands' deflate data.
            bound = 2 + 4;
            for (const Band& band : bands) {
                if (band.failed) return VeskError::invalid_argument("PNG compression failed");
                bound += band.out_size;
            }
        } else {
            c = compressor(level);
            if (!c) return VeskError::invalid_argument("cannot create PNG encoder");
            bound = libdeflate_zlib_compress_bound(c, filtered_size);
        }
        // Signature, IHDR (25), IDAT header and CRC (12), IEND (12).
        const std::size_t capacity = 8 + 25 + 12 + bound + 12;
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
        std::uint8_t* p = buffer.get();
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
        std::size_t z = 0;
        if (banded) {
            std::uint8_t* out = p + at + 8;
            out[z++] = 0x78;  // deflate, 32 KiB window
            out[z++] = 0x9c;  // default level, header checksum
            uLong adler = bands[0].adler;
            for (std::size_t b = 0; b < band_count; ++b) {
                std::memcpy(out + z, bands[b].out.get(), bands[b].out_size);
                z += bands[b].out_size;
                bands[b].out.reset();
                if (b > 0) {
                    const auto size = static_cast<z_off_t>((bands[b].end - bands[b].first) * stride);
                    adler = adler32_combine(adler, bands[b].adler, size);
                }
            }
            put32(out + z, static_cast<std::uint32_t>(adler));
            z += 4;
        } else {
            z = libdeflate_zlib_compress(c, filtered.get(), filtered_size, p + at + 8, bound);
        }
        filtered.reset();
        if (z == 0 || z > 0x7fffffffu) return VeskError::invalid_argument("PNG compression failed");
        at = seal_chunk(p, at, "IDAT", z);
        at = seal_chunk(p, at, "IEND", 0);
        return std::vector<std::uint8_t>(p, p + at);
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
