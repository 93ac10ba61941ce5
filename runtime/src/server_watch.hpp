// What the wait for an X server listens to instead of polling: the
// appearance of the display's local socket, and the end of the server
// process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_runtime::xserver {

// Wakes a waiting thread when something happens that can make a server
// answer on a display: the socket of the display appears in the X socket
// directory (or the directory itself appears), or the server process
// `server` (a child not yet reaped) ends. Without these means (another
// form of display name, no inotify, no pidfd) waits just take their time.
class ServerWatch {
public:
    ServerWatch(std::string_view display, std::optional<pid_t> server);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // Waits for one of the events, or `limit` at most; true when woken by
    // one (other files coming and going in the directories do not count).
    // Once the server has ended, every wait returns true at once.
    bool wait(std::chrono::milliseconds limit);

    // Who listens on the display's local socket. A server makes its socket
    // early in its start-up and serves connections only once it is ready;
    // a connection to the socket is queued at once all the same, and
    // carries the credentials of whoever listens. `Bound` is a socket file
    // that nobody listens on (yet, or any more).
    enum class Listener { Unknown, Bound, Pid, OtherPid };
    Listener listener(pid_t pid) const;

private:
    bool relevant_news();

    std::string socket_name_;
    int inotify_ = -1;
    int dir_ = -1;
    int tmp_ = -1;
    int pidfd_ = -1;
};

}  // namespace vesk_runtime::xserver
