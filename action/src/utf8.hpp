// Decoding of UTF-8 text into code points, one at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk_action {

// One decoded character: its code point and the bytes it came from. An
// invalid or truncated sequence decodes as U+FFFD covering one byte.
struct Utf8Char {
    char32_t code_point;
    std::string_view bytes;
};

// Decodes the character that starts at `pos` (which must be below
// text.size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

}  // namespace vesk_action
