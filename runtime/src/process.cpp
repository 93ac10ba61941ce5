#include "runtime/src/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/src/spawn.hpp"

namespace vesk_runtime::process {
namespace detail {

// What the handle and the reaping thread share about one child.
struct Child {
    Child(pid_t pid, int pidfd, bool own_group) : pid(pid), pidfd(pidfd), own_group(own_group) {}
    ~Child() { ::close(pidfd); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    const pid_t pid;
    // Open until both the handle and the reaping thread let go: a signal
    // through it reaches this child or nothing.
    const int pidfd;
    const bool own_group;

    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;   // the status is collected
    bool reaped = false;  // ... and the after-exit action has run
    int status = 0;
    bool group_gone = false;  // no process is left in the group
    std::function<void()> after_exit;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using detail::Child;
using vesk_core::VeskError;

// Input-method variables would make toolkits in the child talk to an input
// method of the user's desktop that cannot see our displays.
const std::vector<std::string> kRemovedVariables = {"XMODIFIERS", "GTK_IM_MODULE", "QT_IM_MODULE"};

// How long a kill waits for the rest of a group once SIGKILL was sent; its
// members that were no children of ours are reaped by whoever adopted them.
constexpr std::chrono::seconds kGroupDrain{1};
// How long an end waits for killed children to be reaped. A process that
// SIGKILL cannot end at once (stuck in the kernel, on a hung file system
// say) is left to its reaper thread rather than holding the caller and the
// locks it holds.
constexpr std::chrono::seconds kReapWait{5};
constexpr std::chrono::milliseconds kPollPause{10};

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

int pidfd_signal(int pidfd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u)); }

// The children that a handle still owns.
struct Owned {
    std::mutex mutex;
    std::unordered_set<std::shared_ptr<Child>> children;
};
Owned& owned() {
    static Owned* instance = new Owned;  // never destroyed: reaping threads may outlive static destruction
    return *instance;
}
void own(const std::shared_ptr<Child>& c) {
    std::lock_guard lock(owned().mutex);
    owned().children.insert(c);
}
void disown(const std::shared_ptr<Child>& c) {
    std::lock_guard lock(owned().mutex);
    owned().children.erase(c);
}

int wait_status_of(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED: return (info.si_status & 0xff) << 8;
        case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
        default: return info.si_status & 0x7f;
    }
}

void reap_when_ended(const std::shared_ptr<Child>& c) {
    siginfo_t info{};
    int rc;
    do {
        rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(c->pidfd), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    std::function<void()> action;
    {
        std::lock_guard lock(c->mutex);
        c->ended = true;
        c->status = rc == 0 ? wait_status_of(info) : -1;
        action = std::move(c->after_exit);
        c->after_exit = nullptr;
    }
    if (action) action();
    {
        std::lock_guard lock(c->mutex);
        c->reaped = true;
    }
    c->changed.notify_all();
}

// Whether a process that has not ended is in group `pgid`. A member that has
// ended but was not reaped (its parent died and nobody adopted it who reaps)
// still counts for kill(2), so /proc is asked.
bool live_member_in(pid_t pgid) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return true;
    bool found = false;
    while (!found) {
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", name);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        // "pid (comm) state ppid pgrp ...": comm may hold anything, so
        // parse from its last parenthesis.
        const char* rest = std::strrchr(buf, ')');
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (rest == nullptr || std::sscanf(rest + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') found = true;
    }
    ::closedir(dir);
    return found;
}

// Whether no process is left in the child's group. The group id stays
// reserved while any member, even an unreaped one, exists, so a group seen
// empty once is forgotten and never signalled again.
bool group_empty(Child& c) {
    std::lock_guard lock(c.mutex);
    if (!c.own_group || c.group_gone) return true;
    if ((::kill(-c.pid, 0) != 0 && errno == ESRCH) || !live_member_in(c.pid)) c.group_gone = true;
    return c.group_gone;
}

bool is_reaped(Child& c) {
    std::lock_guard lock(c.mutex);
    return c.reaped;
}

// Sends `sig` to the child (through its pidfd) and to its group; the
// system's error when the child's signal cannot be sent for another reason
// than its having ended.
int send(Child& c, int sig) {
    if (!group_empty(c)) (void)::kill(-c.pid, sig);
    if (pidfd_signal(c.pidfd, sig) != 0 && errno != ESRCH) return errno;
    return 0;
}

bool wait_reaped_until(Child& c, Clock::time_point deadline) {
    std::unique_lock lock(c.mutex);
    return c.changed.wait_until(lock, deadline, [&] { return c.reaped; });
}

// Ends every child of the list: the first signal in list order (SIGTERM for
// own-group children, SIGKILL for the others), one shared grace period, then
// SIGKILL for what is left and a wait (bounded by kReapWait) until all are
// reaped. The first error of a signal that could not be sent.
int end_all(const std::vector<std::shared_ptr<Child>>& children) {
    int first_error = 0;
    auto note = [&](int err) {
        if (first_error == 0) first_error = err;
    };
    bool grace = false;
    for (const auto& c : children) {
        if (is_reaped(*c) && group_empty(*c)) continue;
        note(send(*c, c->own_group ? SIGTERM : SIGKILL));
        grace = grace || c->own_group;
    }
    if (grace) {
        const auto deadline = Clock::now() + kGracePeriod;
        auto all_done = [&] {
            for (const auto& c : children)
                if (!is_reaped(*c) || !group_empty(*c)) return false;
            return true;
        };
        while (!all_done() && Clock::now() < deadline) std::this_thread::sleep_for(kPollPause);
        for (const auto& c : children)
            if (c->own_group && !(is_reaped(*c) && group_empty(*c))) note(send(*c, SIGKILL));
    }
    const auto reap_deadline = Clock::now() + kReapWait;
    for (const auto& c : children) (void)wait_reaped_until(*c, reap_deadline);
    const auto drain_deadline = Clock::now() + kGroupDrain;
    for (const auto& c : children)
        while (!group_empty(*c) && Clock::now() < drain_deadline) std::this_thread::sleep_for(kPollPause);
    return first_error;
}

}  // namespace

vesk_core::Result<ManagedProcess> ManagedProcess::spawn(std::string_view program, const std::vector<std::string>& args,
                                                        const std::vector<std::pair<std::string, std::string>>& env,
                                                        SpawnOptions options) {
    vesk_core::SpawnRequest request;
    request.argv.reserve(args.size() + 1);
    request.argv.emplace_back(program);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = vesk_core::environment_with(env, kRemovedVariables);
    request.in = vesk_core::Stdio::Null;
    request.out = vesk_core::Stdio::Null;
    request.err = vesk_core::Stdio::Null;
    request.new_group = options.own_group;
    auto pid = vesk_core::spawn_process(request);
    if (!pid.ok()) return pid.take_error();

    auto give_up = [&](int err) -> vesk_core::Result<ManagedProcess> {
        if (options.own_group) ::kill(-*pid, SIGKILL);
        ::kill(*pid, SIGKILL);
        while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return VeskError::spawn_failed(vesk_core::os_error_text(err));
    };
    // The child is ours and unreaped, so its pid cannot have been reused yet.
    int pidfd = pidfd_open(*pid);
    if (pidfd < 0) return give_up(errno);
    auto child = std::make_shared<Child>(*pid, pidfd, options.own_group);
    try {
        std::thread([child] { reap_when_ended(child); }).detach();
    } catch (const std::system_error& e) {
        return give_up(e.code().value());
    }
    own(child);
    return ManagedProcess(std::move(child));
}

ManagedProcess::ManagedProcess(std::shared_ptr<Child> child)
    : pid(static_cast<std::uint32_t>(child->pid)), child_(std::move(child)) {}

ManagedProcess::ManagedProcess(ManagedProcess&& other) noexcept
    : pid(std::exchange(other.pid, 0)), child_(std::move(other.child_)) {}

ManagedProcess& ManagedProcess::operator=(ManagedProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid = std::exchange(other.pid, 0);
        child_ = std::move(other.child_);
    }
    return *this;
}

ManagedProcess::~ManagedProcess() { release(); }

void ManagedProcess::release() noexcept {
    if (!child_) return;
    std::shared_ptr<Child> c = std::move(child_);
    bool owned_still;
    {
        std::lock_guard lock(owned().mutex);
        owned_still = owned().children.erase(c) != 0;
    }
    // The reaping thread collects the status; nothing here waits.
    if (owned_still) (void)send(*c, SIGKILL);
}

vesk_core::Status ManagedProcess::kill() {
    if (!child_) return vesk_core::ok();
    int err = end_all({child_});
    disown(child_);
    if (err != 0) return VeskError::kill_failed(vesk_core::os_error_text(err));
    return vesk_core::ok();
}

void ManagedProcess::kill_all(std::span<ManagedProcess> processes) {
    std::vector<std::shared_ptr<Child>> children;
    for (auto& p : processes)
        if (p.child_) children.push_back(p.child_);
    (void)end_all(children);
    for (const auto& c : children) disown(c);
}

bool ManagedProcess::exited() const {
    if (!child_) return true;
    std::lock_guard lock(child_->mutex);
    return child_->ended;
}

std::optional<int> ManagedProcess::wait_status() const {
    if (!child_) return std::nullopt;
    std::lock_guard lock(child_->mutex);
    if (!child_->ended) return std::nullopt;
    return child_->status;
}

void ManagedProcess::after_exit(std::function<void()> action) {
    if (!child_) return;
    {
        std::lock_guard lock(child_->mutex);
        if (!child_->ended) {
            child_->after_exit = std::move(action);
            return;
        }
    }
    // Reaped already (or being reaped): run it here; a kill that waits sees
    // `reaped` only after the reaping thread's own action, so a late action
    // runs before the handle is used again by its owner.
    action();
}

std::size_t kill_every_owned_process(std::chrono::milliseconds bound) {
    std::vector<std::shared_ptr<Child>> children;
    {
        std::lock_guard lock(owned().mutex);
        children.assign(owned().children.begin(), owned().children.end());
        owned().children.clear();
    }
    for (const auto& c : children) (void)send(*c, SIGKILL);
    const auto deadline = Clock::now() + bound;
    for (const auto& c : children) (void)wait_reaped_until(*c, deadline);
    return children.size();
}

}  // namespace vesk_runtime::process
