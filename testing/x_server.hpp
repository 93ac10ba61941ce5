// A private Xvfb for one test (optionally with openbox), on a free display
// number of its own in a high range; killed and reaped when dropped.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk_testing {

struct XServerOptions {
    int width = 1280;
    int height = 800;
    int depth = 24;
    bool window_manager = false;
    std::vector<std::string> extra_args;
};

class XServer {
public:
    // Starts Xvfb and waits until it accepts connections; throws (after a
    // test failure) when Xvfb or openbox is missing or does not come up.
    static std::unique_ptr<XServer> start(const XServerOptions& options = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }
    int number() const { return number_; }
    pid_t pid() const { return xvfb_pid_; }
    pid_t wm_pid() const { return wm_pid_; }

    // Starts openbox and waits until it announces itself on the root window.
    void start_window_manager();

private:
    XServer() = default;
    std::string display_;
    int number_ = 0;
    pid_t xvfb_pid_ = -1;
    pid_t wm_pid_ = -1;
};

// Whether a window manager has announced itself on the display's root
// window (_NET_SUPPORTING_WM_CHECK).
bool window_manager_announced(const std::string& display);

// Kills a child process with SIGKILL and reaps it.
void kill_and_reap(pid_t pid);

}  // namespace vesk_testing
