#include "core/src/spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

extern char** environ;

namespace vesk_core {
namespace {

// Closes every descriptor above 2 except `keep`; async-signal-safe.
void close_descriptors_above_2(int keep) {
#ifdef SYS_close_range
    if (keep < 0) {
        if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
    } else {
        bool done = true;
        if (keep > 3 && syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) != 0) done = false;
        if (done && syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) return;
    }
#endif
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep) close(fd);
}

[[noreturn]] void child_fail(int pipe_fd) {
    int err = errno;
    ssize_t ignored = write(pipe_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

}  // namespace

std::string os_error_text(int err) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& pairs,
                                          const std::vector<std::string>& removed) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    auto unset = [&](const std::string& name) {
        std::erase_if(env, [&](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                   entry[name.size()] == '=';
        });
    };
    for (const auto& [name, value] : pairs) {
        unset(name);
        env.push_back(name + "=" + value);
    }
    for (const auto& name : removed) unset(name);
    return env;
}

namespace {

// Forks and execs on the calling thread: the spawning thread's work.
Result<pid_t> fork_and_exec(const SpawnRequest& request) {
    if (request.argv.empty() || request.argv[0].empty())
        return VeskError::spawn_failed(os_error_text(ENOENT));
    for (const auto& a : request.argv)
        if (a.find('\0') != std::string::npos) return VeskError::spawn_failed(os_error_text(EINVAL));

    // Everything the child needs is prepared before fork: it may only make
    // async-signal-safe calls.
    std::vector<char*> argv;
    for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (request.env) {
        for (const auto& e : *request.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char* const* child_env = request.env ? envp.data() : environ;

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return VeskError::spawn_failed(os_error_text(errno));

    const pid_t parent = getpid();
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) {
        int w = pipe_fds[1];
        if (!request.outlive_parent) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(w);
            // A parent that ended before the signal was asked for sends
            // none: nobody waits for this child any more.
            if (getppid() != parent) _exit(127);
        }
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            signal(sig, SIG_DFL);
        }
        if (request.new_session && setsid() < 0) child_fail(w);
        if (!request.new_session && request.new_group && setpgid(0, 0) < 0) child_fail(w);
        if (request.address_space_limit > 0) {
            rlimit cap{};
            if (getrlimit(RLIMIT_AS, &cap) != 0) child_fail(w);
            if (cap.rlim_max == RLIM_INFINITY || cap.rlim_max > request.address_space_limit)
                cap.rlim_max = request.address_space_limit;
            cap.rlim_cur = cap.rlim_max;
            if (setrlimit(RLIMIT_AS, &cap) != 0) child_fail(w);
        }
        if (request.in == Stdio::Null || request.out == Stdio::Null || request.err == Stdio::Null) {
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd < 0) child_fail(w);
            if (request.in == Stdio::Null && dup2(null_fd, 0) < 0) child_fail(w);
            if (request.out == Stdio::Null && dup2(null_fd, 1) < 0) child_fail(w);
            if (request.err == Stdio::Null && dup2(null_fd, 2) < 0) child_fail(w);
            if (null_fd > 2) close(null_fd);
        }
        if (request.in_fd >= 0 && dup2(request.in_fd, 0) < 0) child_fail(w);
        if (request.out_fd >= 0 && dup2(request.out_fd, 1) < 0) child_fail(w);
        if (request.err_fd >= 0 && dup2(request.err_fd, 2) < 0) child_fail(w);
        close_descriptors_above_2(w);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(argv[0], argv.data(), child_env);
        child_fail(w);
    }
    int fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        return VeskError::spawn_failed(os_error_text(fork_errno));
    }
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(pipe_fds[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(pipe_fds[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // exec failed: collect the child so nothing is left behind.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return VeskError::spawn_failed(os_error_text(child_errno));
    }
    return pid;
}

// The thread that forks every child, and the requests waiting for it. It
// is started by the first spawn and never ends, so the parent-death signal
// of its children fires only when the process ends. A process forked from
// this one (without exec) starts a spawner of its own: the one it copied
// has no thread in it.
struct Spawner {
    struct Job {
        const SpawnRequest* request;
        std::optional<Result<pid_t>> result;
    };

    const pid_t owner = getpid();
    std::mutex mutex;
    std::condition_variable wake;  // a job is queued
    std::condition_variable done;  // a job has its result
    std::deque<Job*> queue;
    bool running = false;

    void serve() {
        // Signals are for the other threads; the forks block them anyway.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !queue.empty(); });
            Job* job = queue.front();
            queue.pop_front();
            lock.unlock();
            Result<pid_t> result = fork_and_exec(*job->request);
            lock.lock();
            job->result.emplace(std::move(result));
            done.notify_all();
        }
    }

    Result<pid_t> run(const SpawnRequest& request) {
        std::unique_lock lock(mutex);
        if (!running) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error& e) {
                return VeskError::spawn_failed(os_error_text(e.code().value()));
            }
            running = true;
        }
        Job job{&request, std::nullopt};
        queue.push_back(&job);
        wake.notify_one();
        done.wait(lock, [&] { return job.result.has_value(); });
        return std::move(*job.result);
    }
};

Spawner& spawner() {
    // Never destroyed: its thread runs until the process ends.
    static std::atomic<Spawner*> current{nullptr};
    for (;;) {
        Spawner* s = current.load();
        if (s != nullptr && s->owner == getpid()) return *s;
        auto* fresh = new Spawner;
        if (current.compare_exchange_strong(s, fresh)) return *fresh;
        delete fresh;
    }
}

}  // namespace

Result<pid_t> spawn_process(const SpawnRequest& request) { return spawner().run(request); }

}  // namespace vesk_core
