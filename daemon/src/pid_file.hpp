// The pid file beside the socket: the daemon's process id in decimal.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "daemon/src/unique_fd.hpp"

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

// The pid file opened (mode 0600) and locked with flock for the daemon's
// whole life, so that one daemon at most serves a socket path.
struct PidFileLock {
    // Holds the lock while open; empty when the file could not be opened.
    UniqueFd fd;
    // Another process holds the lock (a daemon runs); `holder` is the pid
    // its file names, when it names one.
    bool busy = false;
    std::optional<pid_t> holder;
    // The file did not exist before.
    bool created = false;
};

// Opens or creates the pid file and locks it without waiting. A file that
// was removed or replaced while the lock was being taken is opened again,
// so the lock is always that of the file at `path`.
PidFileLock lock_pid_file(const std::string& path);

// Replaces the content of the locked file with the pid.
bool write_locked_pid(int fd, pid_t pid);

}  // namespace vesk_daemon
