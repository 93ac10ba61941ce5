// A left click as a whole tool call over the daemon's socket against
// `xdotool mousemove X Y click --delay 0 1`, on the same private Xvfb in
// alternating rounds of one run. Every click of both must reach a window
// that counts the button presses.
// Usage: bench_click_bench [rounds]   (default 100)
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_support.hpp"
#include "core/src/x11.hpp"
#include "testing/daemon_process.hpp"
#include "testing/x_server.hpp"

namespace {

// A screen-sized override-redirect window that counts button presses.
class PressCounter {
public:
    explicit PressCounter(const std::string& display) : conn_(vesk_bench::connect(display)) {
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
    vesk_core::x11::Connection conn_;
    xcb_window_t window_;
};

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::guarded([&] {
        const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
        auto server = vesk_testing::XServer::start();
        auto desktop = vesk_testing::XServer::start({.width = 640, .height = 480, .depth = 24, .window_manager = false,
                                                     .extra_args = {}});
        PressCounter counter(server->display());

        vesk_testing::DaemonProcess daemon({.desktop_display = desktop->display(), .extra_env = {}});
        vesk_testing::LineClient client(daemon.socket_path());
        if (!client.connected()) vesk_bench::die("cannot connect to the daemon: " + client.failure());
        const nlohmann::json attached = client.call_tool("vesk_display_attach", {{"display_id", server->display()}});
        if (!attached.contains("display_id")) vesk_bench::die("attach failed: " + attached.dump());

        const nlohmann::json args = {{"display_id", server->display()}, {"x", 640}, {"y", 400}};
        const auto env = vesk_testing::clean_environment({"DISPLAY=" + server->display()});
        int ours_runs = 0, theirs_runs = 0;
        const vesk_bench::Pair p = vesk_bench::alternate(
            rounds,
            [&] {
                ++ours_runs;
                const nlohmann::json done = client.call_tool("vesk_input_click", args);
                if (!done.value("success", false)) vesk_bench::die("click failed: " + done.dump());
            },
            [&] {
                ++theirs_runs;
                auto r = vesk_testing::run_program(
                    {"xdotool", "mousemove", "640", "400", "click", "--delay", "0", "1"}, env);
                if (r.status != 0) vesk_bench::die("xdotool failed: " + r.err);
            });
        // Every click of both ways reached the window (rounds plus the warm-up).
        const int received = counter.take();
        vesk_bench::report("left click at (640, 400)", "vesk_input_click tool call",
                           "xdotool mousemove click --delay 0", p);
        std::printf("  presses received %d of %d\n", received, ours_runs + theirs_runs);
        if (daemon.terminate() != 0) vesk_bench::die("the daemon did not stop cleanly");
        return received == ours_runs + theirs_runs ? 0 : 1;
    });
}
