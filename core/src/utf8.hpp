// UTF-8 text and the few Unicode rules the system applies to it: validity,
// decoding with replacement, White_Space trimming, code-point counts and
// full lower-casing. Every component reads and cleans text through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk_core::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The length (1 to 4) of the well-formed sequence that starts at
// `text[pos]`, or 0 when the bytes there are not one; then `*bad_length`
// (when given) receives the length of the maximal ill-formed subpart there,
// the span that one U+FFFD replaces.
std::size_t sequence_length(std::string_view text, std::size_t pos, std::size_t* bad_length = nullptr);

// One character read at a position. A well-formed sequence gives its code
// point and length; an ill-formed one gives U+FFFD, `valid` false and the
// length of its maximal ill-formed subpart (at least 1).
struct Decoded {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
// `pos` must be below text.size().
Decoded decode_at(std::string_view text, std::size_t pos);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no cut sequence.
bool is_valid(std::string_view bytes);

// The bytes as UTF-8, every maximal ill-formed subpart replaced by one
// U+FFFD (the substitution Unicode recommends).
std::string decode_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(std::string& out, char32_t code_point);

// The number of characters: ill-formed subparts count as the one U+FFFD
// each of them decodes to.
std::size_t count_code_points(std::string_view text);

// The number of bytes that make up the first `count` characters.
std::size_t prefix_bytes(std::string_view text, std::size_t count);

// `text` without an incomplete multi-byte character at its very end: what
// is left of a text that a length limit cut in the middle of a character.
std::string_view drop_cut_character(std::string_view text);

// Whether the code point has the Unicode White_Space property (tab to
// carriage return, space, next line, no-break space and the other spaces,
// line and paragraph separators).
bool is_white_space(char32_t code_point);

// The text without White_Space characters at either end. Trimming stops at
// an ill-formed sequence.
std::string_view trim_white_space(std::string_view text);

// The text under the full Unicode lower-casing rules of the root locale
// (one character may become several). Ill-formed input is decoded lossily
// first.
std::string to_lower(std::string_view text);

// The text with only the ASCII letters A-Z lower-cased; every other byte,
// valid or not, stays as it is.
std::string ascii_lower(std::string_view text);

}  // namespace vesk_core::utf8
