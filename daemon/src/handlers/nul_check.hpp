// Text that is handed on as a C string (program names, arguments, display
// names) would be cut at its first NUL byte, so that something other than
// what the caller wrote would run or be opened. Such text is refused.
#pragma once

#include <string>
#include <string_view>

#include "core/src/error.hpp"

namespace vesk_daemon::handlers {

// InvalidArgument "<what> contains a NUL byte" when `text` holds one.
inline vesk_core::Status refuse_nul(std::string_view what, std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return vesk_core::ok();
    return vesk_core::VeskError::invalid_argument(std::string(what) + " contains a NUL byte");
}

}  // namespace vesk_daemon::handlers
