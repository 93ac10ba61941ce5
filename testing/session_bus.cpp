#include "testing/session_bus.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/src/dbus.hpp"
#include "core/src/spawn.hpp"
#include "testing/daemon_process.hpp"
#include "testing/wait.hpp"
#include "testing/x_server.hpp"

#ifndef VESK_SOURCE_DIR
#define VESK_SOURCE_DIR "."
#endif

namespace vesk_testing {
namespace {

using namespace std::chrono_literals;
namespace dbus = vesk_core::dbus;

constexpr const char* launcher_name = "org.a11y.Bus";
constexpr const char* launcher_path = "/org/a11y/bus";
constexpr const char* status_interface = "org.a11y.Status";

[[noreturn]] void fail(const std::string& why) {
    ADD_FAILURE() << why;
    throw std::runtime_error(why);
}

// Reads one line from a pipe within the time limit; empty when none came.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

// Whether the process's environment holds the entry exactly.
bool environment_has(pid_t pid, const std::string& entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string item;
    while (std::getline(in, item, '\0'))
        if (item == entry) return true;
    return false;
}

bool gone(pid_t pid) { return !process_running(pid); }

}  // namespace

// A session bus that anyone of this user may use and monitor, and that
// starts nothing.
constexpr const char* bare_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

std::unique_ptr<SessionBus> SessionBus::start(const SessionBusOptions& options) {
    const std::string program = require_program("dbus-daemon");
    std::unique_ptr<SessionBus> bus(new SessionBus());
    int address_pipe[2], pid_pipe[2];
    if (pipe2(address_pipe, O_CLOEXEC) != 0 || pipe2(pid_pipe, O_CLOEXEC) != 0) fail("pipe failed");
    std::vector<std::string> env = clean_environment(
        {"XDG_RUNTIME_DIR=" + bus->runtime_dir(), "GSETTINGS_BACKEND=memory"});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=3"};
    if (!options.services) {
        std::string config = bare_config;
        config.replace(config.find("@DIR@"), 5, bus->runtime_dir());
        const std::string path = bus->dir_.file("bus.conf");
        std::ofstream(path) << config;
        args[1] = "--config-file=" + path;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(address_pipe[1], 1);
        dup2(pid_pipe[1], 3);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 2);
        for (int fd = 4; fd < 1024; ++fd) close(fd);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(address_pipe[1]);
    close(pid_pipe[1]);
    bus->address_ = read_line(address_pipe[0], 10s);
    const std::string pid_text = read_line(pid_pipe[0], 10s);
    close(address_pipe[0]);
    close(pid_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    bus->pid_ = static_cast<pid_t>(std::strtol(pid_text.c_str(), nullptr, 10));
    if (bus->address_.empty() || bus->pid_ <= 0) fail("dbus-daemon did not start (status " + std::to_string(status) + ")");
    return bus;
}

SessionBus::~SessionBus() {
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
    // The bus first, so that nothing new is activated, then what it started;
    // each is waited for until it has died (a process that is exiting has
    // lost its environment already, so it is watched by pid).
    std::vector<pid_t> killed;
    auto kill_found = [&] {
        if (pid_ > 0 && std::find(killed.begin(), killed.end(), pid_) == killed.end()) {
            kill(pid_, SIGKILL);
            killed.push_back(pid_);
        }
        for (pid_t p : processes()) {
            if (p == getpid() || std::find(killed.begin(), killed.end(), p) != killed.end()) continue;
            kill(p, SIGKILL);
            killed.push_back(p);
        }
    };
    kill_found();
    // They are the children of init by now; it reaps them. Those seen
    // earlier that were already on their way out are waited for as well.
    eventually([&] {
        kill_found();
        for (pid_t p : killed)
            if (!gone(p)) return false;
        for (pid_t p : seen_)
            if (!gone(p)) return false;
        return true;
    });
}

std::vector<std::string> SessionBus::environment() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_RUNTIME_DIR=" + runtime_dir(), "GSETTINGS_BACKEND=memory"};
}

void SessionBus::use_in_this_process() {
    for (const auto& entry : environment()) {
        const std::string name = entry.substr(0, entry.find('='));
        const char* old = getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
    }
}

std::optional<bool> SessionBus::status_property(const std::string& name) const {
    auto bus = dbus::Bus::at_address(address_);
    if (!bus) return std::nullopt;
    auto reply = bus->get_property(launcher_name, launcher_path, status_interface, name);
    if (!reply) return std::nullopt;
    auto value = reply->read_variant("b", &dbus::Message::read_bool);
    if (!value) return std::nullopt;
    return *value;
}

void SessionBus::enable_accessibility() const {
    auto bus = dbus::Bus::at_address(address_);
    if (!bus) fail(bus.error().text());
    for (const char* name : {"ScreenReaderEnabled", "IsEnabled"}) {
        auto set = bus->set_property(launcher_name, launcher_path, status_interface, name, true);
        if (!set) fail(std::string("cannot set ") + name + ": " + set.error().text());
    }
}

std::string SessionBus::accessibility_address() const {
    auto bus = dbus::Bus::at_address(address_);
    if (!bus) fail(bus.error().text());
    auto reply = bus->call_method(launcher_name, launcher_path, "org.a11y.Bus", "GetAddress");
    if (!reply) fail("GetAddress: " + reply.error().text());
    auto address = reply->read_string();
    if (!address) fail("GetAddress: " + address.error().text());
    return *address;
}

std::vector<pid_t> SessionBus::processes() const {
    std::vector<pid_t> out;
    const std::string entry = "XDG_RUNTIME_DIR=" + runtime_dir();
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* d = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (!process_running(static_cast<int>(pid))) continue;
        if (environment_has(static_cast<pid_t>(pid), entry)) out.push_back(static_cast<pid_t>(pid));
    }
    seen_.insert(out.begin(), out.end());
    closedir(proc);
    if (pid_ > 0 && process_running(pid_) && std::find(out.begin(), out.end(), pid_) == out.end())
        out.push_back(pid_);
    return out;
}

std::string fixture_script() { return std::string(VESK_SOURCE_DIR) + "/testing/a11y_fixture.py"; }

bool registry_lists(const std::string& a11y_address, pid_t pid) {
    auto bus = dbus::Bus::at_address(a11y_address);
    if (!bus) return false;
    auto reply = bus->call_method("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                  "org.a11y.atspi.Accessible", "GetChildren");
    if (!reply) return false;
    auto children = reply->read_name_paths();
    if (!children) return false;
    for (const auto& child : *children) {
        if (!dbus::valid_bus_name(child.name)) continue;
        auto owner = bus->call_method("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetConnectionUnixProcessID", child.name);
        if (!owner) continue;
        auto owner_pid = owner->read_u32();
        if (owner_pid && static_cast<pid_t>(*owner_pid) == pid) return true;
    }
    return false;
}

std::unique_ptr<FixtureApp> FixtureApp::start(const std::string& display, const SessionBus& bus,
                                              const FixtureOptions& options, bool registered) {
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0) fail("missing program: " + python);
    if (access(fixture_script().c_str(), R_OK) != 0) fail("missing fixture: " + fixture_script());
    std::unique_ptr<FixtureApp> app(new FixtureApp());
    const std::string ready = app->dir_.file("ready");
    std::vector<std::string> env = clean_environment(bus.environment());
    env.push_back("DISPLAY=" + display);
    std::vector<std::string> argv = {python, fixture_script(), "--log", app->dir_.file("log"), "--ready", ready};
    if (options.rows > 0) {
        argv.push_back("--rows");
        argv.push_back(std::to_string(options.rows));
    }
    vesk_core::SpawnRequest request{argv, env, vesk_core::Stdio::Null, vesk_core::Stdio::Null,
                                    vesk_core::Stdio::Inherit, false};
    auto pid = vesk_core::spawn_process(request);
    if (!pid) fail(pid.error().text());
    app->pid_ = *pid;
    const auto limit = options.rows > 0 ? 60s : 20s;
    if (!eventually([&] { return std::filesystem::exists(ready) || gone(app->pid_); }, limit) ||
        gone(app->pid_))
        fail("the fixture application did not show its window");
    if (registered) {
        const std::string a11y = bus.accessibility_address();
        if (!eventually([&] { return registry_lists(a11y, app->pid_); }, limit))
            fail("the fixture application did not register for accessibility");
    }
    return app;
}

FixtureApp::~FixtureApp() { stop(); }

void FixtureApp::stop() {
    if (pid_ <= 0) return;
    kill_and_reap(pid_);
    pid_ = -1;
}

std::vector<std::string> FixtureApp::log_lines() const {
    return read_lines(dir_.file("log"));
}

}  // namespace vesk_testing
