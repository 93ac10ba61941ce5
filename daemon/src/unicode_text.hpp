// Unicode white space, as the command line and the connection loop trim it.
#pragma once

#include <string_view>

namespace vesk_daemon {

// The text without Unicode white space (the White_Space property: tab, line
// feed, vertical tab, form feed, carriage return, space, no-break space and
// the other space characters) at either end. Expects valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vesk_daemon
