// Fingerprints and the length limit of clipboard texts.
#include <cstdio>

#include "core/src/utf8.hpp"
#include "runtime/src/clipboard.hpp"

namespace vesk_runtime::clipboard {
namespace {

// SipHash with one compression round per block and three finalisation
// rounds, fed incrementally.
class SipHasher13 {
public:
    SipHasher13(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(const unsigned char* data, std::size_t size) {
        total_ += size;
        while (size > 0) {
            if (tail_size_ == 0 && size >= 8) {
                compress(load_le(data));
                data += 8;
                size -= 8;
                continue;
            }
            tail_ |= static_cast<std::uint64_t>(*data) << (8 * tail_size_);
            ++data;
            --size;
            if (++tail_size_ == 8) {
                compress(tail_);
                tail_ = 0;
                tail_size_ = 0;
            }
        }
    }

    std::uint64_t finish() {
        std::uint64_t b = (static_cast<std::uint64_t>(total_ & 0xff) << 56) | tail_;
        compress(b);
        v2_ ^= 0xff;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    static std::uint64_t load_le(const unsigned char* p) {
        std::uint64_t m = 0;
        for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
        return m;
    }

    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }

    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    unsigned tail_size_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

std::uint64_t fingerprint(std::string_view text) {
    SipHasher13 hasher(0, 0);
    unsigned char length[8];
    std::uint64_t n = text.size();
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(n >> (8 * i));
    hasher.write(length, sizeof length);
    hasher.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const unsigned char end = 0xFF;
    hasher.write(&end, 1);
    return hasher.finish();
}

std::string truncate(std::string text) {
    if (text.size() <= kMaxTextBytes) return text;
    std::fprintf(stderr, "clipboard: content of %zu bytes truncated to %zu\n", text.size(), kMaxTextBytes);
    text.resize(vesk_core::utf8::drop_cut_character(std::string_view(text).substr(0, kMaxTextBytes)).size());
    text.shrink_to_fit();
    return text;
}

}  // namespace vesk_runtime::clipboard
