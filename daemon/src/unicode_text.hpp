// UTF-8 checks and Unicode white space, as the command line and the
// connection loop need them.
#pragma once

#include <string_view>

namespace vesk_daemon {

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// The text without Unicode white space (the White_Space property: tab, line
// feed, vertical tab, form feed, carriage return, space, no-break space and
// the other space characters) at either end. Expects valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vesk_daemon
