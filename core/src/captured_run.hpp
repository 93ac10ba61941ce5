// Running a program to completion with its output collected.
#pragma once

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
// environment and working directory and empty standard input. Its standard
// output and error are read together as they come, so a program that fills
// one of them while nobody reads the other never stalls; the call returns
// once both are closed and the program is reaped. SpawnFailed with the
// operating system's text ("<text> (os error N)") when it cannot be started.
Result<CapturedRun> run_captured(const std::vector<std::string>& argv);

// Runs the program with every stream on /dev/null and waits for it: its
// exit code, or none when it could not be started or a signal ended it.
std::optional<int> run_silently(const std::vector<std::string>& argv);

}  // namespace vesk_core
