// Decoding of text that other X clients put on a selection.
#pragma once

#include <string>
#include <string_view>

namespace vesk_runtime::clipboard {

// The bytes as UTF-8, every maximal invalid subsequence replaced by one
// U+FFFD (the substitution Unicode recommends).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vesk_runtime::clipboard
