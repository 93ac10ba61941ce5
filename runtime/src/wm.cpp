#include "runtime/src/wm.hpp"

#include <string>

namespace vesk_runtime::wm {

vesk_core::Result<process::ManagedProcess> start(std::string_view display) {
    return process::ManagedProcess::spawn("openbox", {"--replace"}, {{"DISPLAY", std::string(display)}});
}

}  // namespace vesk_runtime::wm
