#include "daemon/src/serve.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/src/captured_run.hpp"
#include "core/src/spawn.hpp"
#include "daemon/src/bridge.hpp"
#include "daemon/src/peer.hpp"
#include "daemon/src/pid_file.hpp"
#include "daemon/src/process_exit.hpp"
#include "daemon/src/server.hpp"
#include "daemon/src/socket_path.hpp"
#include "core/src/unique_fd.hpp"
#include "runtime/src/private_dir.hpp"
#include "runtime/src/process.hpp"
#include "runtime/src/runtime.hpp"
#include "state/src/a11y.hpp"

namespace vesk_daemon {
namespace {

[[noreturn]] void refuse_second_daemon(std::optional<pid_t> holder) {
    exit_with_error(kExitFailure,
                    "daemon already running (pid " + (holder ? std::to_string(*holder) : std::string("unknown")) + ")");
}

}  // namespace

int run_serve(const std::string& socket) {
    // SIGTERM is blocked before any thread starts, so every thread inherits
    // the mask and the signal waits for the listener below (children get a
    // clean mask from spawn_process).
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    const pid_t pid = ::getpid();
    const std::string pid_file = pid_path(socket);
    // One daemon per socket path: the pid file stays locked while this one
    // runs. A pid file that cannot be made (its directory is missing) leaves
    // the bind to report the path.
    PidFileLock lock = lock_pid_file(pid_file);
    if (lock.busy) refuse_second_daemon(lock.holder);
    if (vesk_core::UniqueFd answering = connect_own_daemon(socket)) {
        // A daemon that took the path without the lock still serves it. (A
        // link planted at the path, or another user's listener, is no
        // daemon of ours: the bind below never goes through a link.)
        if (lock.created) ::unlink(pid_file.c_str());
        refuse_second_daemon(server::peer_pid(answering.get()));
    }
    if (lock.fd) (void)write_locked_pid(lock.fd.get(), pid);
    if (auto dir = vesk_runtime::private_dir::use(private_dir_path(socket)); !dir)
        std::fprintf(stderr, "%s; using a new private directory\n", dir.error().detail().c_str());

    if (auto advertised = vesk_state::advertise_once(); !advertised)
        std::fprintf(stderr, "a11y advertisement unavailable: %s\n", advertised.error().text().c_str());

    auto runtime = std::make_shared<vesk_runtime::Runtime>();
    server::DaemonServer server(runtime, socket);

    vesk_core::UniqueFd sigterm(::signalfd(-1, &term, SFD_CLOEXEC));
    if (!sigterm)
        exit_with_error(kExitFailure, "cannot install SIGTERM handler: " + vesk_core::os_error_text(errno));

    auto outcome = server.run(sigterm.get());
    if (!outcome) std::fprintf(stderr, "daemon error: %s\n", outcome.error().text().c_str());
    else std::fputs("SIGTERM received, stopping displays\n", stderr);
    // OCR engines of calls under way end now, and none starts any more:
    // no call waits for them, and the shutdown does not wait for a call.
    vesk_core::stop_captured_runs();
    // Also after a failed server: the children it started must not outlive it.
    server.shutdown();
    // Whatever a wedged call still held: no child of the daemon outlives it.
    (void)vesk_runtime::process::kill_every_owned_process();
    server.remove_socket_file();
    remove_pid_file_if_ours(pid_file, pid);
    vesk_runtime::private_dir::remove_if_empty();
    return outcome ? kExitOk : kExitFailure;
}

}  // namespace vesk_daemon
