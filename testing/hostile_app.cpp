#include "testing/hostile_app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "core/src/spawn.hpp"
#include "testing/daemon_process.hpp"
#include "testing/wait.hpp"
#include "testing/x_server.hpp"

#ifndef VESK_HOSTILE_A11Y
#define VESK_HOSTILE_A11Y "vesk-hostile-a11y"
#endif

namespace vesk_testing {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& why) {
    ADD_FAILURE() << why;
    throw std::runtime_error(why);
}

}  // namespace

std::string hostile_a11y_binary() { return VESK_HOSTILE_A11Y; }

std::unique_ptr<HostileApp> HostileApp::start(const std::string& display, const SessionBus& bus,
                                              const std::string& mode, const std::string& marker) {
    if (access(hostile_a11y_binary().c_str(), X_OK) != 0) fail("missing program: " + hostile_a11y_binary());
    std::unique_ptr<HostileApp> app(new HostileApp());
    std::vector<std::string> env = clean_environment(bus.environment());
    env.push_back("DISPLAY=" + display);
    std::vector<std::string> argv = {hostile_a11y_binary(), "--mode", mode, "--dir", app->dir_.path().string()};
    if (!marker.empty()) {
        argv.push_back("--marker");
        argv.push_back(marker);
    }
    vesk_core::SpawnRequest request{argv, env, vesk_core::Stdio::Null, vesk_core::Stdio::Null,
                                    vesk_core::Stdio::Inherit, false};
    auto pid = vesk_core::spawn_process(request);
    if (!pid) fail(pid.error().text());
    app->pid_ = *pid;
    const std::string ready = app->dir_.file("ready");
    if (!eventually([&] { return std::filesystem::exists(ready) || !process_running(app->pid_); }, 20s) ||
        !process_running(app->pid_))
        fail("the hostile application did not register");
    app->window_ = static_cast<std::uint32_t>(std::stoul(read_file(ready)));
    const std::string a11y = bus.accessibility_address();
    if (!eventually([&] { return registry_lists(a11y, app->pid_); }, 20s))
        fail("the registry does not list the hostile application");
    return app;
}

HostileApp::~HostileApp() { stop(); }

void HostileApp::stop() {
    if (pid_ <= 0) return;
    kill_and_reap(pid_);
    pid_ = -1;
}

std::vector<std::string> HostileApp::log_lines() const {
    return read_lines(dir_.file("log"));
}

long HostileApp::count(const std::string& member) const {
    std::istringstream in(read_file(dir_.file("counts")));
    std::string name;
    long n = 0;
    while (in >> name >> n)
        if (name == member) return n;
    return 0;
}

}  // namespace vesk_testing
