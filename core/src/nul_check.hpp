// Text that is handed on as a C string or a D-Bus string (program names,
// arguments, display names, text written into applications) would be cut at
// its first NUL byte, so that something other than what the caller wrote
// would run, be opened or be written. Such text is refused.
#pragma once

#include <string>
#include <string_view>

#include "core/src/error.hpp"

namespace vesk_core {

// InvalidArgument "<what> contains a NUL byte" when `text` holds one.
inline Status refuse_nul(std::string_view what, std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return ok();
    return VeskError::invalid_argument(std::string(what) + " contains a NUL byte");
}

}  // namespace vesk_core
