// A private D-Bus session bus for one test, with its own runtime directory
// and in-memory settings, and the GTK fixture application that registers on
// its accessibility bus. Everything started here is stopped by pid when the
// owning object is dropped, including the services the bus started on
// demand (the accessibility bus launcher, its bus and its registry).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace vesk_testing {

struct SessionBusOptions {
    // Whether services are started on demand (the accessibility bus
    // launcher among them); without, the bus has no services at all.
    bool services = true;
};

class SessionBus {
public:
    // Starts `dbus-daemon --session --fork` (or, without services, a session
    // bus of a configuration of its own); a missing dbus-daemon or one that
    // does not come up fails the test (and throws).
    static std::unique_ptr<SessionBus> start(const SessionBusOptions& options = {});
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }
    std::string runtime_dir() const { return dir_.path().string(); }
    // DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and GSETTINGS_BACKEND=memory,
    // as "NAME=value", for the children of a test.
    std::vector<std::string> environment() const;
    // Points this test process's own session bus (and runtime directory) at
    // this bus until it is dropped.
    void use_in_this_process();

    // The two status properties of the accessibility bus launcher, read
    // over this bus; nothing when the read fails.
    std::optional<bool> status_property(const std::string& name) const;
    // Sets both status properties to true, as a desktop would, so that
    // applications started afterwards register for accessibility.
    void enable_accessibility() const;
    // The accessibility bus address from the launcher; fails the test when
    // it cannot be had.
    std::string accessibility_address() const;

    // The pids of every process started on behalf of this bus (those whose
    // environment carries its runtime directory), the bus itself included.
    std::vector<pid_t> processes() const;

private:
    SessionBus() = default;
    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    mutable std::set<pid_t> seen_;
};

struct FixtureOptions {
    // 0 for the standard controls; otherwise a window of this many rows of
    // (panel, label, button, check box).
    int rows = 0;
};

// The GTK3 fixture application (testing/a11y_fixture.py) on a display and a
// session bus, with its activation log.
class FixtureApp {
public:
    // Starts the fixture with /usr/bin/python3 and waits until its window is
    // shown and, when `registered` is set, until its application is listed by
    // the accessibility registry. Fails the test (and throws) otherwise.
    static std::unique_ptr<FixtureApp> start(const std::string& display, const SessionBus& bus,
                                             const FixtureOptions& options = {}, bool registered = true);
    ~FixtureApp();
    FixtureApp(const FixtureApp&) = delete;
    FixtureApp& operator=(const FixtureApp&) = delete;

    pid_t pid() const { return pid_; }
    // The log's lines so far.
    std::vector<std::string> log_lines() const;
    // Kills the application now.
    void stop();

private:
    FixtureApp() = default;
    TempDir dir_;
    pid_t pid_ = -1;
};

// The fixture script's path.
std::string fixture_script();
// Whether the accessibility registry at `a11y_address` lists an application
// owned by `pid`.
bool registry_lists(const std::string& a11y_address, pid_t pid);

}  // namespace vesk_testing
