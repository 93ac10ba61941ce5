#include "state/src/utf8_text.hpp"

#include <cstddef>
#include <cstdint>

namespace vesk_state {
namespace {

// The length of the sequence that starts with `lead`, 0 for a byte that
// cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Decodes one valid character at `pos`; its length, 0 when invalid.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t* cp) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    const std::size_t n = sequence_length(lead);
    if (n == 0 || n > s.size() - pos) return 0;
    if (n == 1) {
        *cp = lead;
        return 1;
    }
    char32_t v = lead & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < min_for_length[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = decode_at(text, pos, &cp);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string_view drop_cut_character(std::string_view text) {
    // A cut character leaves its lead byte and at most two continuation
    // bytes at the end.
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto b = static_cast<unsigned char>(text[size - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        const std::size_t n = sequence_length(b);
        if (n > back) return text.substr(0, size - back);
        return text;
    }
    return text;
}

std::string_view trim_whitespace(std::string_view text) {
    char32_t cp = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = decode_at(text, begin, &cp);
        if (n == 0 || !is_space(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t n = decode_at(text, start, &cp);
        if (n != end - start || !is_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace vesk_state
