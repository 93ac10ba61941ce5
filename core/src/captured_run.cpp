#include "core/src/captured_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/src/spawn.hpp"

namespace vesk_core {
namespace {

class Pipe {
public:
    Pipe() {
        if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fds_[0] >= 0; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_fd(fds_[0]); }
    void close_write() { close_fd(fds_[1]); }

private:
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2];
};

// Waits for the child; its status, or -1 when waiting failed.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv) {
    Pipe out, err;
    if (!out.ok() || !err.ok()) return VeskError::spawn_failed(os_error_text(errno));

    SpawnRequest request{.argv = argv, .env = std::nullopt, .in = Stdio::Null};
    request.out_fd = out.write_end();
    request.err_fd = err.write_end();
    auto pid = spawn_process(request);
    if (!pid) return pid.take_error();
    out.close_write();
    err.close_write();

    CapturedRun run;
    pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            const int poll_errno = errno;
            kill(*pid, SIGKILL);
            reap(*pid);
            return VeskError::spawn_failed(os_error_text(poll_errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // End of the stream (or a read error, which ends it as well).
            fds[i].fd = -1;
            --open_streams;
        }
    }

    const int status = reap(*pid);
    if (status < 0) return VeskError::spawn_failed(os_error_text(errno));
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

std::optional<int> run_silently(const std::vector<std::string>& argv) {
    auto pid = spawn_process({.argv = argv, .env = std::nullopt, .in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null});
    if (!pid) return std::nullopt;
    const int status = reap(*pid);
    if (status < 0 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace vesk_core
