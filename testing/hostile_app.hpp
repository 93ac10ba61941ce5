// The hostile accessible application (testing/hostile_a11y) on a display and
// a private session bus: it registers with the accessibility registry like a
// real application and misbehaves as its mode says. Its log and its counts
// of the calls it received show what reached it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"

namespace vesk_testing {

// Path of the hostile application's executable.
std::string hostile_a11y_binary();

class HostileApp {
public:
    // Starts the application in `mode` (plain, cycle, million, silent,
    // nactions, unixexec, noauth, tcp, several, slow; see testing/hostile_a11y) on
    // `display`
    // and waits until its window is mapped and the registry lists it.
    // `marker` is the file that the unixexec address would create. Fails
    // the test (and throws) otherwise.
    static std::unique_ptr<HostileApp> start(const std::string& display, const SessionBus& bus,
                                             const std::string& mode, const std::string& marker = "");
    ~HostileApp();
    HostileApp(const HostileApp&) = delete;
    HostileApp& operator=(const HostileApp&) = delete;

    pid_t pid() const { return pid_; }
    // Its X window, titled "Hostile Window".
    std::uint32_t window_id() const { return window_; }
    // The log's lines so far: every EditableText call ("SetTextContents
    // <text>", "DeleteText ...", "InsertText ..."), "DoAction <path> <i>",
    // "GrabFocus <path>", "kept GetChildren <path>", "accepted a peer
    // connection".
    std::vector<std::string> log_lines() const;
    // How many calls of the method (by member name, "Get" for every
    // property read) it has received; about 100 ms behind at most.
    long count(const std::string& member) const;
    // Kills the application now.
    void stop();

private:
    HostileApp() = default;
    TempDir dir_;
    pid_t pid_ = -1;
    std::uint32_t window_ = 0;
};

}  // namespace vesk_testing
