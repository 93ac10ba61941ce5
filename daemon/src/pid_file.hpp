// The pid file beside the socket: the daemon's process id in decimal.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vesk_daemon {

// The pid that a pid file's text names: Unicode white space trimmed, digits
// with an optional leading "+". None for anything else, for 0, and for a
// value above the largest pid (a kill of such a number would reach a whole
// process group or every process).
std::optional<pid_t> parse_pid_text(std::string_view text);

// Writes the pid in decimal, without a line end.
bool write_pid_file(const std::string& path, pid_t pid);

// Removes the pid file only while it still names `pid`, so a daemon that
// stops leaves its successor's file alone.
void remove_pid_file_if_ours(const std::string& path, pid_t pid);

}  // namespace vesk_daemon
