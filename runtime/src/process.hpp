// The handle of one child process. Every outside program the daemon starts
// (X servers, window managers, VNC servers, launched applications) is owned
// through a ManagedProcess; dropping the handle kills the process, so no
// child outlives its owner. Nor does it outlive the daemon: the kernel kills
// it when the daemon ends, however that ends (spawn_process). That reaches
// the child itself only, not what it started in turn.
//
// A child is reaped as soon as it ends, by a thread of its own, and its wait
// status is kept in the handle: no child stays a zombie, and signals go
// through a pidfd, so none ever reaches a process that reused the pid.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.hpp"

namespace vesk_runtime::process {

struct SpawnOptions {
    // The child leads a process group of its own, and a kill ends the whole
    // group: SIGTERM first, SIGKILL after kGracePeriod.
    bool own_group = false;
};

// How long a process group gets to end after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kGracePeriod{500};

namespace detail {
struct Child;
}

class ManagedProcess {
public:
    // Starts `program` (looked up on PATH when it has no slash) with `args`.
    // The child's environment is the daemon's own with `env` set in order
    // (a later pair wins) and then XMODIFIERS, GTK_IM_MODULE and QT_IM_MODULE
    // removed. Standard input, output and error are /dev/null. Fails with
    // SpawnFailed and the operating system's text; nothing is left behind
    // then.
    static vesk_core::Result<ManagedProcess> spawn(std::string_view program, const std::vector<std::string>& args,
                                                   const std::vector<std::pair<std::string, std::string>>& env,
                                                   SpawnOptions options = {});

    ManagedProcess(ManagedProcess&& other) noexcept;
    ManagedProcess& operator=(ManagedProcess&& other) noexcept;
    ManagedProcess(const ManagedProcess&) = delete;
    ManagedProcess& operator=(const ManagedProcess&) = delete;
    // Sends SIGKILL (to the group as well for an own-group child) unless the
    // process was killed through this handle already; never waits.
    ~ManagedProcess();

    // Ends the process and waits until it has been reaped: SIGKILL, or for
    // an own-group child SIGTERM to the group, then SIGKILL to what is left
    // after the grace period. Succeeds, without signalling the process, when
    // it has ended already. KillFailed when a signal cannot be sent.
    vesk_core::Status kill();

    // Kills several processes together: each gets its first signal in list
    // order, then all share one grace period, then all are waited for.
    // Failures are ignored.
    static void kill_all(std::span<ManagedProcess> processes);

    // Whether the process has ended (by itself or killed).
    bool exited() const;
    // The wait status once the process has been reaped.
    std::optional<int> wait_status() const;

    // Runs `action` once the process has been reaped (at once when it has
    // been already), on the thread that reaped it; a kill returns only after
    // it ran. One action per handle; a later one replaces an earlier one
    // that has not run yet.
    void after_exit(std::function<void()> action);

    // The child's process id as the operating system lists it.
    std::uint32_t pid = 0;

private:
    explicit ManagedProcess(std::shared_ptr<detail::Child> child);
    void release() noexcept;

    std::shared_ptr<detail::Child> child_;
};

// Kills every process that a handle still owns, and its group, and waits (at
// most `bound`) until they are reaped: the last step of a shutdown, for
// children whose owner could not be waited for. Returns how many were still
// owned.
std::size_t kill_every_owned_process(std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace vesk_runtime::process
