// One left click through XtestInput (connection, warps, checked XTEST
// events, input-focus round trips) against `xdotool click --delay 0 1`, on
// the same private Xvfb in one run. Both must reach a window that counts
// the button presses.
// Usage: bench_click_bench [rounds]   (default 100)
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "action/src/xtest_input.hpp"
#include "core/src/x11.hpp"
#include "testing/daemon_process.hpp"
#include "testing/x_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
    double median_ms;
    double mean_ms;
};

Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    return {ms[ms.size() / 2], sum / static_cast<double>(ms.size())};
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A screen-sized override-redirect window that counts button presses.
class PressCounter {
public:
    explicit PressCounter(const std::string& display) : conn_(open(display)) {
        window_ = xcb_generate_id(conn_.get());
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, window_, conn_.root(), 0, 0,
                          conn_.screen()->width_in_pixels, conn_.screen()->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(conn_.get(), window_);
        (void)conn_.sync();
    }

    // Button presses received since the last call.
    int take() {
        (void)conn_.sync();
        int n = 0;
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_.get())) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) ++n;
            std::free(e);
        }
        return n;
    }

private:
    static vesk_core::x11::Connection open(const std::string& display) {
        auto c = vesk_core::x11::open_connection(display);
        if (!c.ok()) {
            std::fprintf(stderr, "%s\n", c.error().text().c_str());
            std::exit(1);
        }
        return std::move(c).value();
    }

    vesk_core::x11::Connection conn_;
    xcb_window_t window_;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    auto server = vesk_testing::XServer::start();
    PressCounter counter(server->display());

    auto input = vesk_action::XtestInput::create(server->display());
    if (!input.ok()) {
        std::fprintf(stderr, "%s\n", input.error().text().c_str());
        return 1;
    }
    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        auto s = input->click(640, 400, vesk_core::MouseButton::Left, 1);
        ours.push_back(ms_since(start));
        if (!s.ok()) {
            std::fprintf(stderr, "click failed: %s\n", s.error().text().c_str());
            return 1;
        }
    }
    const int ours_received = counter.take();

    const auto env = vesk_testing::clean_environment({"DISPLAY=" + server->display()});
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        auto r = vesk_testing::run_program({"xdotool", "click", "--delay", "0", "1"}, env);
        theirs.push_back(ms_since(start));
        if (r.status != 0) {
            std::fprintf(stderr, "xdotool failed (%d): %s\n", r.status, r.err.c_str());
            return 1;
        }
    }
    const int theirs_received = counter.take();

    const Stats a = stats(ours), b = stats(theirs);
    std::printf("rounds: %d\n", rounds);
    std::printf("XtestInput::click      median %.3f ms  mean %.3f ms  presses received %d\n", a.median_ms, a.mean_ms,
                ours_received);
    std::printf("xdotool click          median %.3f ms  mean %.3f ms  presses received %d\n", b.median_ms, b.mean_ms,
                theirs_received);
    std::printf("ratio (ours / xdotool, median): %.3f\n", a.median_ms / b.median_ms);
    return ours_received == rounds && theirs_received == rounds ? 0 : 1;
}
