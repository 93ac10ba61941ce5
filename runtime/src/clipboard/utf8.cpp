#include "runtime/src/clipboard/utf8.hpp"

namespace vesk_runtime::clipboard {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the character that `lead` begins (0 when it begins none) and
// the range its second byte must lie in.
struct Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

Lead classify(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const Lead kind = classify(lead);
        if (kind.length == 1) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        if (kind.length == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Take the valid prefix of the sequence; an incomplete one is
        // replaced as a whole and decoding resumes at the offending byte.
        std::size_t taken = 1;
        while (taken < static_cast<std::size_t>(kind.length) && i + taken < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i + taken]);
            const unsigned char low = taken == 1 ? kind.low : 0x80;
            const unsigned char high = taken == 1 ? kind.high : 0xBF;
            if (byte < low || byte > high) break;
            ++taken;
        }
        if (taken == static_cast<std::size_t>(kind.length))
            out.append(bytes.substr(i, taken));
        else
            out.append(kReplacement);
        i += taken;
    }
    return out;
}

}  // namespace vesk_runtime::clipboard
