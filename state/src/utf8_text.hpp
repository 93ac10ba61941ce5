// UTF-8 checks and trimming for texts read from files and X properties.
#pragma once

#include <string_view>

namespace vesk_state {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without an incomplete multi-byte character at its very end: what
// is left of a text that a length limit cut in the middle of a character.
std::string_view drop_cut_character(std::string_view text);

// Without leading and trailing ASCII and Unicode white space (as Unicode's
// White_Space property lists it).
std::string_view trim_whitespace(std::string_view text);

}  // namespace vesk_state
