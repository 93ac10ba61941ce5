#include "daemon/src/protocol/utf8.hpp"

namespace vesk_daemon::protocol {

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t* bad_length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;

    // The allowed range of the second byte depends on the lead byte; every
    // further byte is 80..BF.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        if (bad_length != nullptr) *bad_length = 1;
        return 0;
    }

    std::size_t got = 1;
    while (got < need) {
        if (pos + got >= text.size()) break;
        const unsigned char c = byte(pos + got);
        const unsigned char min = got == 1 ? lo : 0x80;
        const unsigned char max = got == 1 ? hi : 0xBF;
        if (c < min || c > max) break;
        ++got;
    }
    if (got == need) return need;
    if (bad_length != nullptr) *bad_length = got;
    return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace vesk_daemon::protocol
