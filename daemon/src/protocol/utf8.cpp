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

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t n = utf8_sequence_length(text, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

}  // namespace vesk_daemon::protocol
