#include "daemon/src/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "daemon/src/protocol/utf8.hpp"

namespace vesk_daemon {
namespace {

// The code point starting at `i`, advancing `i`; negative when ill-formed.
UChar32 next_code_point(std::string_view s, std::int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
    return c;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t n = protocol::utf8_sequence_length(bytes, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Leading white space.
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        std::int32_t start = i;
        UChar32 c = next_code_point(text, i);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            i = start;
            break;
        }
    }
    text.remove_prefix(static_cast<std::size_t>(i));
    // Trailing white space, stepping back one character at a time.
    std::int32_t end = static_cast<std::int32_t>(text.size());
    while (end > 0) {
        std::int32_t start = end;
        UChar32 c;
        U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, start, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = start;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace vesk_daemon
