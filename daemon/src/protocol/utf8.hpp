// UTF-8 scanning shared by the JSON writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk_daemon::protocol {

// The length of the well-formed UTF-8 sequence that starts at `text[pos]`
// (1 to 4), or 0 when the bytes there are not one. In that case
// `*bad_length` (when given) receives the length of the maximal ill-formed
// subpart, which is replaced by one U+FFFD.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t* bad_length = nullptr);

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace vesk_daemon::protocol
