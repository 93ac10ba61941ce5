// Ending the process. The daemon's connection and helper threads may still
// run when a command ends, so the process leaves through _exit after
// flushing its streams, without running static destructors under them.
#pragma once

#include <string_view>

namespace vesk_daemon {

// Exit statuses of the executable.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitInternal = 101;

[[noreturn]] void exit_now(int status);

// Writes `line` and a line feed to standard error, then exits.
[[noreturn]] void exit_with_error(int status, std::string_view line);

}  // namespace vesk_daemon
