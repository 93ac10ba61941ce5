// The cost of one visible preview cell whose target display is idle: CPU
// time of the panel (this process) and of both X servers over a quiet
// spell, as a share of one core; then how long a change of the target
// screen takes to show in the cell.
// Usage: bench_preview_bench [seconds] [changes]   (defaults 5 and 15)
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench/bench_support.hpp"
#include "preview/src/panel.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace vesk_bench;
using namespace std::chrono_literals;

// CPU time of one thread in seconds, to the nanosecond (schedstat).
double task_seconds(pid_t pid, const std::string& task) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + task + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

// CPU time of every thread of a process, by thread id.
std::map<std::string, double> threads_of(pid_t pid) {
    std::map<std::string, double> out;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        out[t.path().filename()] = task_seconds(pid, t.path().filename());
    return out;
}

double total(const std::map<std::string, double>& threads) {
    double sum = 0;
    for (const auto& [task, seconds] : threads) sum += seconds;
    return sum;
}

std::uint32_t pixel(const vesk_core::x11::Connection& c, int x, int y) {
    auto image = c.reply(xcb_get_image_reply, xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(),
                                                            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                                            1, 1, ~0u));
    if (!image.ok()) die("cannot read the desktop");
    const std::uint8_t* d = xcb_get_image_data(image->get());
    return (std::uint32_t{d[2]} << 16) | (std::uint32_t{d[1]} << 8) | d[0];
}

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::guarded([&] {
        const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
        const int changes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
        auto desk = vesk_testing::XServer::start({.width = 1920, .height = 1080, .depth = 24, .window_manager = false,
                                                  .extra_args = {}});
        auto target = vesk_testing::XServer::start();
        paint(target->display(), Screen::Text);
        auto desk_conn = connect(desk->display());
        auto target_conn = connect(target->display());

        auto panel = vesk_preview::PreviewPanel::create({.user_display = desk->display()});
        if (auto opened = panel->open("d-bench", target->display(), "Bench"); !opened.ok()) die(opened.error().text());
        // The single cell's picture starts at (1664, 64); the point below lies
        // in the text area of the target's page.
        const int x = 1664 + 120, y = 64 + 80;
        const auto deadline = Clock::now() + 10s;
        while (pixel(desk_conn, x, y) == 0) {
            if (Clock::now() > deadline) die("the cell never showed the target");
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(500ms);

        const pid_t self = getpid();
        const auto self0 = threads_of(self), target0 = threads_of(target->pid()), desk0 = threads_of(desk->pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = ms_since(start) / 1000;
        const auto self1 = threads_of(self);
        const double mine = total(self1) - total(self0), tgt = total(threads_of(target->pid())) - total(target0),
                     dsk = total(threads_of(desk->pid())) - total(desk0);
        std::printf("one visible preview cell, idle 1280x800 target, %.1f s\n", wall);
        std::printf("  this process (panel, cell)    %7.3f %% of a core\n", 100 * mine / wall);
        for (const auto& [task, after] : self1) {
            if (task == std::to_string(self)) continue;  // the benchmark's own thread, asleep
            std::ifstream comm("/proc/self/task/" + task + "/comm");
            std::string name;
            std::getline(comm, name);
            const auto before = self0.find(task);
            const double used = after - (before == self0.end() ? 0 : before->second);
            std::printf("    thread %-8s %-16s     %7.3f %% of a core\n", task.c_str(), name.c_str(),
                        100 * used / wall);
        }
        std::printf("  target X server               %7.3f %% of a core\n", 100 * tgt / wall);
        std::printf("  desktop X server              %7.3f %% of a core\n", 100 * dsk / wall);
        std::printf("  all                           %7.3f %% of a core\n", 100 * (mine + tgt + dsk) / wall);

        // A window of a new colour over the whole target, mapped and unmapped
        // in turn after a quiet spell; the time until the cell shows the change
        // (read on the desktop every millisecond).
        xcb_window_t cover = xcb_generate_id(target_conn.get());
        const std::uint32_t values[] = {0x8040c0, 1};
        xcb_create_window(target_conn.get(), XCB_COPY_FROM_PARENT, cover, target_conn.root(), 0, 0, 1280, 800, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, target_conn.screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        std::vector<double> latency;
        for (int i = 0; i < changes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + 37 * (i % 5)));
            const bool show = i % 2 == 0;
            if (show) xcb_map_window(target_conn.get(), cover);
            else xcb_unmap_window(target_conn.get(), cover);
            if (!target_conn.sync().ok()) die("the target display went away");
            const auto changed = Clock::now();
            // Shown: the cover's colour; hidden: anything else (the root's
            // uncovered parts are cleared to its background).
            while ((pixel(desk_conn, x, y) == 0x8040c0) != show) {
                if (ms_since(changed) > 2000) die("the change did not reach the cell");
                std::this_thread::sleep_for(1ms);
            }
            latency.push_back(ms_since(changed));
        }
        std::printf("a change of the idle target shown in the cell after: median %.1f ms, max %.1f ms (%d changes)\n",
                    median(latency), *std::max_element(latency.begin(), latency.end()), changes);
        panel->close("d-bench");
        return 0;
    });
}
