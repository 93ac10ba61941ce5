#include "core/src/captured_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

#include "core/src/cancel.hpp"
#include "core/src/spawn.hpp"
#include "core/src/unique_fd.hpp"

namespace vesk_core {
namespace {

class Pipe {
public:
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        read_.reset(fds[0]);
        write_.reset(fds[1]);
    }
    bool ok() const { return static_cast<bool>(read_); }
    int read_end() const { return read_.get(); }
    int write_end() const { return write_.get(); }
    void close_write() { write_.reset(); }

private:
    UniqueFd read_, write_;
};

// The most that a run's standard output and error may hold together.
constexpr std::size_t kMaxOutputBytes = std::size_t{64} << 20;
// How long the streams are still read once the program has ended.
constexpr std::chrono::milliseconds kDrainAfterExit{1000};

// Waits for the child; its status, or -1 when waiting failed.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// The process groups of the runs under way. A group is listed only while
// its leader is not reaped, so that its id cannot pass to another process
// while the shutdown may still signal it.
struct Runs {
    std::mutex mutex;
    std::set<pid_t> groups;
    bool stopped = false;
};
Runs& runs() {
    static Runs* instance = new Runs;  // never destroyed: a run may outlive static destruction
    return *instance;
}

// False once the shutdown has stopped every run.
bool list_group(pid_t leader) {
    std::lock_guard lock(runs().mutex);
    if (runs().stopped) return false;
    runs().groups.insert(leader);
    return true;
}

void unlist_group(pid_t leader) {
    std::lock_guard lock(runs().mutex);
    runs().groups.erase(leader);
}

}  // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, std::uint64_t address_space_limit) {
    if (call_cancelled()) return call_cancelled_error();
    Pipe out, err;
    if (!out.ok() || !err.ok()) return VeskError::spawn_failed(os_error_text(errno));
    // Made readable when the call is cancelled.
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return VeskError::spawn_failed(os_error_text(errno));

    SpawnRequest request{.argv = argv, .env = std::nullopt, .in = Stdio::Null};
    request.out_fd = out.write_end();
    request.err_fd = err.write_end();
    request.new_group = true;
    request.address_space_limit = address_space_limit;
    auto pid = spawn_process(request);
    if (!pid) return pid.take_error();
    const pid_t leader = *pid;
    out.close_write();
    err.close_write();

    // Ends the run early: the whole group dies and its leader is reaped
    // (the leader is named apart, in case it left its group).
    const auto abandon = [leader](VeskError error) -> Result<CapturedRun> {
        ::kill(-leader, SIGKILL);
        ::kill(leader, SIGKILL);
        unlist_group(leader);
        reap(leader);
        return error;
    };
    if (!list_group(leader)) return abandon(VeskError::spawn_failed("shutting down"));
    UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, leader, 0u)));
    if (!ended) return abandon(VeskError::spawn_failed(os_error_text(errno)));
    OnCallCancel on_cancel([fd = wake.get()] {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(fd, &one, sizeof one);
        (void)ignored;
    });

    CapturedRun run;
    pollfd fds[4] = {{out.read_end(), POLLIN, 0},
                     {err.read_end(), POLLIN, 0},
                     {ended.get(), POLLIN, 0},
                     {wake.get(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_streams = 2;
    bool leader_ended = false;
    char buffer[65536];
    while (open_streams > 0 || !leader_ended) {
        // Once the leader has ended, a process that left its group may still
        // hold the streams: they are read for a moment more, not for ever.
        const int ready = poll(fds, 4, leader_ended ? static_cast<int>(kDrainAfterExit.count()) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return abandon(VeskError::spawn_failed(os_error_text(errno)));
        }
        if (ready == 0) break;
        if (fds[3].revents != 0) return abandon(call_cancelled_error());
        if (fds[2].revents != 0) {
            // The leader stays a zombie until it is reaped below, so the
            // group is still this run's: what it left running goes.
            leader_ended = true;
            fds[2].fd = -1;
            ::kill(-leader, SIGKILL);
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) {
                if (run.out.size() + run.err.size() + static_cast<std::size_t>(n) > kMaxOutputBytes)
                    return abandon(VeskError::spawn_failed("output of more than " + std::to_string(kMaxOutputBytes) +
                                                           " bytes"));
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // End of the stream (or a read error, which ends it as well).
            fds[i].fd = -1;
            --open_streams;
        }
    }

    unlist_group(leader);
    const int status = reap(leader);
    if (status < 0) return VeskError::spawn_failed(os_error_text(errno));
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

void stop_captured_runs() {
    std::lock_guard lock(runs().mutex);
    runs().stopped = true;
    for (pid_t leader : runs().groups) ::kill(-leader, SIGKILL);
}

std::optional<int> run_silently(const std::vector<std::string>& argv) {
    auto pid = spawn_process({.argv = argv, .env = std::nullopt, .in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null});
    if (!pid) return std::nullopt;
    const int status = reap(*pid);
    if (status < 0 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace vesk_core
