// The handle of one child process. Every outside program the daemon starts
// (X servers, window managers, VNC servers, launched applications) is owned
// through a ManagedProcess; dropping the handle kills the process and reaps
// it in the background, so no child outlives its owner and none is left a
// zombie.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.hpp"

namespace vesk_runtime::process {

class ManagedProcess {
public:
    // Starts `program` (looked up on PATH when it has no slash) with `args`.
    // The child's environment is the daemon's own with `env` set in order
    // (a later pair wins) and then XMODIFIERS, GTK_IM_MODULE and QT_IM_MODULE
    // removed. Standard output and error go to /dev/null, standard input is
    // inherited. Fails with SpawnFailed and the operating system's text;
    // nothing is left behind then.
    static vesk_core::Result<ManagedProcess> spawn(std::string_view program, const std::vector<std::string>& args,
                                                   const std::vector<std::pair<std::string, std::string>>& env);

    ManagedProcess(ManagedProcess&& other) noexcept;
    ManagedProcess& operator=(ManagedProcess&& other) noexcept;
    ManagedProcess(const ManagedProcess&) = delete;
    ManagedProcess& operator=(const ManagedProcess&) = delete;
    // Kills a process that was not reaped yet; reaping happens in the
    // background, the destructor never waits.
    ~ManagedProcess();

    // Sends SIGKILL and waits until the process has ended, collecting its
    // exit status. Succeeds at once, without signalling anything, once the
    // process has been reaped. KillFailed when the signal cannot be sent or
    // the wait fails. Signals go through a pidfd, never to a reused pid.
    vesk_core::Status kill();

    // Whether the process has ended (by itself or killed); it is not reaped
    // by this check.
    bool exited() const;

    // The child's process id as the operating system lists it.
    std::uint32_t pid = 0;

private:
    ManagedProcess(std::uint32_t pid, int pidfd) : pid(pid), pidfd_(pidfd) {}
    void release() noexcept;

    // Refers to the child until it is reaped; -1 afterwards.
    int pidfd_ = -1;
};

}  // namespace vesk_runtime::process
