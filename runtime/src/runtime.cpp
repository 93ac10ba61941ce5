#include "runtime/src/runtime.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/src/utf8.hpp"
#include "runtime/src/clipboard.hpp"

namespace vesk_runtime {
std::uint32_t Runtime::first_display_number(std::uint32_t pid) { return pid % 59400u + 100u; }

Runtime::Runtime()
    : clipboard(clipboard::ClipboardHub::create()),
      next_display(first_display_number(static_cast<std::uint32_t>(getpid()))) {}

std::string Runtime::desktop_display_name() {
    const char* value = std::getenv("DISPLAY");
    if (!value || !vesk_core::utf8::is_valid(value)) return ":0";
    return value;
}

void Runtime::ensure_desktop_spoke() { clipboard->start_desktop_spoke(desktop_display_name()); }

}  // namespace vesk_runtime
