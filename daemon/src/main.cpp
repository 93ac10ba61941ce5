#include <signal.h>

#include <string>
#include <vector>

#include "daemon/src/cli.hpp"
#include "daemon/src/process_exit.hpp"
#include "core/src/utf8.hpp"

int main(int argc, char** argv) {
    // A write to a closed socket or pipe fails instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (!vesk_core::utf8::is_valid(arg))
            vesk_daemon::exit_with_error(vesk_daemon::kExitInternal, "argument is not valid UTF-8: " + arg);
        args.push_back(std::move(arg));
    }
    vesk_daemon::exit_now(vesk_daemon::run_cli(std::move(args)));
}
