// The handlers refuse text with a NUL byte where it would be cut short.
#pragma once

#include "core/src/nul_check.hpp"

namespace vesk_daemon::handlers {

using vesk_core::refuse_nul;

}  // namespace vesk_daemon::handlers
