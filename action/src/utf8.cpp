#include "action/src/utf8.hpp"

namespace vesk_action {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t cp;
    char32_t min;
    if (lead < 0x80) return {lead, text.substr(pos, 1)};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {replacement, text.substr(pos, 1)};
    }
    if (text.size() - pos < length) return {replacement, text.substr(pos, 1)};
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(byte(i))) return {replacement, text.substr(pos, 1)};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {replacement, text.substr(pos, 1)};
    return {cp, text.substr(pos, length)};
}

}  // namespace vesk_action
