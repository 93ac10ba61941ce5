// Running a program to completion with its output collected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/error.hpp"

namespace vesk_core {

struct CapturedRun {
    // The exit code of a normal exit; -1 when a signal ended the program.
    int exit_code = -1;
    // The signal that ended the program; 0 after a normal exit.
    int signal = 0;
    std::string out;
    std::string err;

    bool succeeded() const { return signal == 0 && exit_code == 0; }
};

// Runs the program (argv[0], looked up on PATH) with the caller's
// environment and working directory and empty standard input, as the leader
// of a process group of its own whose address space is capped at
// `address_space_limit` bytes (0: not capped). Its standard output and error
// are read together as they come, so a program that fills one of them while
// nobody reads the other never stalls; the call returns once both are
// closed (or a second after the program ended, should something that left
// its group still hold them) and the program is reaped. When the program
// ends, whatever it started in its group is killed. More than 64 MiB of
// output ends the run with SpawnFailed.
//
// The whole group is killed (SIGKILL) when the call on this thread is
// cancelled, which fails with call_cancelled_error(), and by
// stop_captured_runs(). SpawnFailed with the operating system's text
// ("<text> (os error N)") when it cannot be started.
Result<CapturedRun> run_captured(const std::vector<std::string>& argv, std::uint64_t address_space_limit = 0);

// For the daemon's shutdown: kills the group of every run under way, and
// every later run as soon as it starts (it fails with SpawnFailed).
void stop_captured_runs();

// Runs the program with every stream on /dev/null and waits for it: its
// exit code, or none when it could not be started or a signal ended it.
std::optional<int> run_silently(const std::vector<std::string>& argv);

}  // namespace vesk_core
