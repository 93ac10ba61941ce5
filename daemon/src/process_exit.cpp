#include "daemon/src/process_exit.hpp"

#include <unistd.h>

#include <cstdio>

namespace vesk_daemon {

void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

void exit_with_error(int status, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    exit_now(status);
}

}  // namespace vesk_daemon
