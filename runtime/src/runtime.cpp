#include "runtime/src/runtime.hpp"

#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/src/clipboard.hpp"

namespace vesk_runtime {
namespace {

bool valid_utf8(const std::string& text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::uint32_t Runtime::first_display_number(std::uint32_t pid) { return pid % 59400u + 100u; }

Runtime::Runtime()
    : clipboard(clipboard::ClipboardHub::create()),
      next_display(first_display_number(static_cast<std::uint32_t>(getpid()))) {}

std::string Runtime::desktop_display_name() {
    const char* value = std::getenv("DISPLAY");
    if (!value || !valid_utf8(value)) return ":0";
    return value;
}

void Runtime::ensure_desktop_spoke() { clipboard->start_desktop_spoke(desktop_display_name()); }

}  // namespace vesk_runtime
