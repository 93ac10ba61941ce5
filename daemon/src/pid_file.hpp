// The pid file beside the socket: the daemon's process id in decimal.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/src/unique_fd.hpp"

namespace vesk_daemon {

// The pid that a pid file's text names: Unicode white space trimmed, digits
// with an optional leading "+". None for anything else, for 0, and for a
// value above the largest pid (a kill of such a number would reach a whole
// process group or every process).
std::optional<pid_t> parse_pid_text(std::string_view text);

// The pid that the pid file names. The file is only read when it is a
// regular file of this user with no other name, opened without following a
// symbolic link: anything else at the path (another user's file, a link to
// some other file) names no daemon of ours. None also when the text is not a
// pid, or longer than a pid file ever is.
std::optional<pid_t> read_own_pid_file(const std::string& path);

// Removes the pid file only while it is this user's and still names `pid`,
// so a daemon that stops leaves its successor's file (and files that are
// not its own) alone.
void remove_pid_file_if_ours(const std::string& path, pid_t pid);

// The pid file opened (mode 0600) and locked with flock for the daemon's
// whole life, so that one daemon at most serves a socket path.
struct PidFileLock {
    // Holds the lock while open; empty when the file could not be opened.
    vesk_core::UniqueFd fd;
    // Another process holds the lock (a daemon runs); `holder` is the pid
    // its file names, when it names one.
    bool busy = false;
    std::optional<pid_t> holder;
    // The file did not exist before.
    bool created = false;
};

// Opens or creates the pid file and locks it without waiting. A file that
// was removed or replaced while the lock was being taken is opened again,
// so the lock is always that of the file at `path`. A symbolic link at the
// path is never followed, and a file that is not a regular file of this user
// with no other name is neither locked nor written (an empty lock, not busy).
PidFileLock lock_pid_file(const std::string& path);

// Replaces the content of the locked file with the pid.
bool write_locked_pid(int fd, pid_t pid);

}  // namespace vesk_daemon
