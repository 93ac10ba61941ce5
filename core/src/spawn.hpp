// Starting outside programs. Every child of the system starts through
// spawn_process: descriptors above 2 are closed, the signal mask is cleared
// and ignored signals are back at their defaults before exec, and the child
// is killed when this process ends, however it ends, unless asked to
// outlive it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/error.hpp"

namespace vesk_core {

enum class Stdio { Inherit, Null };

struct SpawnRequest {
    // argv[0] is the program; without a slash it is looked up on PATH.
    std::vector<std::string> argv;
    // The whole environment of the child ("NAME=value"); the caller's own
    // environment when absent.
    std::optional<std::vector<std::string>> env;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    // Start the child in a session of its own.
    bool new_session = false;
    // Leave the child running when this process ends. Otherwise the kernel
    // sends it SIGKILL when this process ends, also when it is killed
    // outright or crashes; only what must outlive its starter on purpose
    // (the detached daemon) asks for this.
    bool outlive_parent = false;
    // Descriptors that become the child's standard input, output and error
    // in place of `in`, `out` and `err` (the ends of pipes, say); -1 for none.
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    // Start the child as the leader of a process group of its own.
    bool new_group = false;
    // Caps the child's address space (RLIMIT_AS, soft and hard, never above
    // the caller's own hard limit) at this many bytes; 0 leaves it as is.
    std::uint64_t address_space_limit = 0;
};

// The operating system's description of an errno value, as "<text> (os error N)".
std::string os_error_text(int err);

// Starts the program and returns its pid; SpawnFailed with the operating
// system's description when it cannot be started (nothing is left behind).
// Children are forked by one thread that lives as long as the process,
// whatever thread calls: the kernel's parent-death signal follows the thread
// that forked, so a child forked on a thread that ends (a connection's,
// say) would be killed with it.
Result<pid_t> spawn_process(const SpawnRequest& request);

// The current environment with `pairs` set in order and `removed` unset
// afterwards, as "NAME=value" strings.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& pairs,
                                          const std::vector<std::string>& removed);

}  // namespace vesk_core
