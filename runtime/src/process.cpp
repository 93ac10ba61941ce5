#include "runtime/src/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/src/spawn.hpp"

namespace vesk_runtime::process {
namespace {

using vesk_core::VeskError;

// Input-method variables would make toolkits in the child talk to an input
// method of the user's desktop that cannot see our displays.
const std::vector<std::string> kRemovedVariables = {"XMODIFIERS", "GTK_IM_MODULE", "QT_IM_MODULE"};

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

int pidfd_kill(int pidfd) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u)); }

// Waits for the child to end and collects its exit status; errno on failure.
int reap(int pidfd) {
    siginfo_t info{};
    while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

void reap_and_close(int pidfd) {
    reap(pidfd);
    close(pidfd);
}

}  // namespace

vesk_core::Result<ManagedProcess> ManagedProcess::spawn(std::string_view program, const std::vector<std::string>& args,
                                                        const std::vector<std::pair<std::string, std::string>>& env) {
    vesk_core::SpawnRequest request;
    request.argv.reserve(args.size() + 1);
    request.argv.emplace_back(program);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = vesk_core::environment_with(env, kRemovedVariables);
    request.in = vesk_core::Stdio::Inherit;
    request.out = vesk_core::Stdio::Null;
    request.err = vesk_core::Stdio::Null;
    auto pid = vesk_core::spawn_process(request);
    if (!pid.ok()) return pid.take_error();

    // The child is ours and unreaped, so its pid cannot have been reused yet.
    int pidfd = pidfd_open(*pid);
    if (pidfd < 0) {
        int err = errno;
        ::kill(*pid, SIGKILL);
        while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return VeskError::spawn_failed(vesk_core::os_error_text(err));
    }
    return ManagedProcess(static_cast<std::uint32_t>(*pid), pidfd);
}

ManagedProcess::ManagedProcess(ManagedProcess&& other) noexcept : pid(other.pid), pidfd_(other.pidfd_) {
    other.pidfd_ = -1;
    other.pid = 0;
}

ManagedProcess& ManagedProcess::operator=(ManagedProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid = other.pid;
        pidfd_ = other.pidfd_;
        other.pidfd_ = -1;
        other.pid = 0;
    }
    return *this;
}

ManagedProcess::~ManagedProcess() { release(); }

void ManagedProcess::release() noexcept {
    if (pidfd_ < 0) return;
    int pidfd = pidfd_;
    pidfd_ = -1;
    pidfd_kill(pidfd);
    try {
        std::thread(reap_and_close, pidfd).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the process was sent SIGKILL and ends at once.
        reap_and_close(pidfd);
    }
}

vesk_core::Status ManagedProcess::kill() {
    if (pidfd_ < 0) return vesk_core::ok();
    // ESRCH only means the process is no longer running; it is still reaped.
    if (pidfd_kill(pidfd_) != 0 && errno != ESRCH) return VeskError::kill_failed(vesk_core::os_error_text(errno));
    if (int err = reap(pidfd_); err != 0) {
        if (err == ECHILD) {
            // Collected elsewhere: there is nothing left to signal or reap.
            close(pidfd_);
            pidfd_ = -1;
        }
        return VeskError::kill_failed(vesk_core::os_error_text(err));
    }
    close(pidfd_);
    pidfd_ = -1;
    return vesk_core::ok();
}

bool ManagedProcess::exited() const {
    if (pidfd_ < 0) return true;
    // A pidfd turns readable once its process has ended.
    pollfd p{pidfd_, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace vesk_runtime::process
