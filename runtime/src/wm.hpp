// The window manager of a created display.
#pragma once

#include <string_view>

#include "core/src/error.hpp"
#include "runtime/src/process.hpp"

namespace vesk_runtime::wm {

// Starts "openbox --replace" on `display`; does not wait for it to be ready.
vesk_core::Result<process::ManagedProcess> start(std::string_view display);

}  // namespace vesk_runtime::wm
