// Display creation until its window manager is ready, against a bare Xvfb
// start until it accepts a connection, on the same machine in one run.
// Usage: bench_display_bench [rounds]   (default 5)
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/src/display.hpp"
#include "runtime/src/process.hpp"
#include "testing/x_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string free_display(int& next) {
    for (;; ++next) {
        std::string n = std::to_string(next);
        if (!std::filesystem::exists("/tmp/.X" + n + "-lock") && !std::filesystem::exists("/tmp/.X11-unix/X" + n))
            return ":" + std::to_string(next++);
    }
}

bool accepts(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
}

template <typename F>
bool poll_until(F ready, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int next = 59700;
    std::vector<double> bare, display;
    for (int i = 0; i < rounds; ++i) {
        std::string name = free_display(next);
        auto start = Clock::now();
        auto xvfb = vesk_runtime::process::ManagedProcess::spawn(
            "Xvfb", {name, "-screen", "0", "1280x800x24", "-ac", "-noreset"}, {{"DISPLAY", name}});
        if (!xvfb.ok() || !poll_until([&] { return accepts(name); }, 10s)) {
            std::fprintf(stderr, "bare Xvfb did not come up on %s\n", name.c_str());
            return 1;
        }
        bare.push_back(ms_since(start));
        (void)xvfb->kill();

        name = free_display(next);
        start = Clock::now();
        auto created = vesk_runtime::Display::create("d-bench", name, 1280, 800, 24);
        if (!created.ok()) {
            std::fprintf(stderr, "display creation failed: %s\n", created.error().text().c_str());
            return 1;
        }
        if (!poll_until([&] { return vesk_testing::window_manager_announced(name); }, 10s)) {
            std::fprintf(stderr, "window manager not ready on %s\n", name.c_str());
            return 1;
        }
        display.push_back(ms_since(start));
        (void)created->destroy();
    }
    double b = median(bare), d = median(display);
    std::printf("rounds: %d\n", rounds);
    std::printf("bare Xvfb until it accepts a connection: median %.1f ms (min %.1f, max %.1f)\n", b,
                *std::min_element(bare.begin(), bare.end()), *std::max_element(bare.begin(), bare.end()));
    std::printf("display creation until the window manager is ready: median %.1f ms (min %.1f, max %.1f)\n", d,
                *std::min_element(display.begin(), display.end()),
                *std::max_element(display.begin(), display.end()));
    std::printf("ratio display/bare: %.2f\n", d / b);
    return 0;
}
