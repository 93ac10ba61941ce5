// Times a full-screen capture to PNG through X11Capture against ImageMagick's
// `import -window root png:-` on the same private 1280x800 Xvfb, and the raw
// GetImage round trip alone.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/src/x11.hpp"
#include "state/src/capture.hpp"
#include "testing/daemon_process.hpp"
#include "testing/x_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Median wall time of `rounds` runs, in milliseconds.
double median_ms(int rounds, const std::function<bool()>& run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!run()) {
            std::fprintf(stderr, "run %d failed\n", i);
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Fills the screen with a picture that does not compress to nothing:
// gradients with a fine pattern, drawn in strips of rows.
void paint_screen(const std::string& display) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().text().c_str());
        std::exit(1);
    }
    const auto* screen = conn->screen();
    const std::uint16_t width = screen->width_in_pixels, height = screen->height_in_pixels;
    xcb_gcontext_t gc = xcb_generate_id(conn->get());
    xcb_create_gc(conn->get(), gc, conn->root(), 0, nullptr);
    const std::uint16_t strip = 64;
    std::vector<std::uint8_t> pixels(std::size_t{width} * strip * 4);
    for (std::uint16_t top = 0; top < height; top += strip) {
        const std::uint16_t rows = std::min<std::uint16_t>(strip, height - top);
        for (std::uint16_t r = 0; r < rows; ++r)
            for (std::uint16_t c = 0; c < width; ++c) {
                const unsigned y = top + r;
                std::uint8_t* p = pixels.data() + (std::size_t{r} * width + c) * 4;
                p[0] = static_cast<std::uint8_t>((c * 255) / width);            // blue
                p[1] = static_cast<std::uint8_t>((y * 255) / height);           // green
                p[2] = static_cast<std::uint8_t>(((c / 7) ^ (y / 5)) * 37);     // red
                p[3] = 0;
            }
        xcb_put_image(conn->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), gc, width, rows, 0,
                      static_cast<std::int16_t>(top), 0, screen->root_depth,
                      static_cast<std::uint32_t>(std::size_t{width} * rows * 4), pixels.data());
    }
    // Keep the picture as the root's background so it survives this
    // connection.
    (void)conn->sync();
}

}  // namespace

// With a directory argument, the last PNG of each way is saved there for
// inspection.
int main(int argc, char** argv) {
    const std::string save_dir = argc > 1 ? argv[1] : "";
    auto save = [&](const char* name, const void* data, std::size_t size) {
        if (save_dir.empty()) return;
        if (FILE* f = std::fopen((save_dir + "/" + name).c_str(), "wb")) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    };
    const int rounds = 15;
    auto server = vesk_testing::XServer::start();
    const std::string display = server->display();
    paint_screen(display);

    auto capture = vesk_state::X11Capture::create(display);
    if (!capture) {
        std::fprintf(stderr, "%s\n", capture.error().text().c_str());
        return 1;
    }
    std::vector<std::uint8_t> png;
    const double ours = median_ms(rounds, [&] {
        auto shot = capture->screenshot();
        if (shot) png = std::move(shot->png);
        return shot.ok();
    });
    save("x11capture.png", png.data(), png.size());

    const auto env = vesk_testing::clean_environment({"DISPLAY=" + display});
    std::string imported;
    const double import = median_ms(rounds, [&] {
        auto r = vesk_testing::run_program({"import", "-window", "root", "png:-"}, env);
        imported = std::move(r.out);
        return r.status == 0 && !imported.empty();
    });
    save("import.png", imported.data(), imported.size());

    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return 1;
    const auto* screen = conn->screen();
    const double raw = median_ms(rounds, [&] {
        auto image = conn->reply(xcb_get_image_reply,
                                 xcb_get_image(conn->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), 0, 0,
                                               screen->width_in_pixels, screen->height_in_pixels, 0xFFFFFFFFu));
        return image.ok();
    });

    std::printf("full-screen %ux%u capture to PNG, median of %d runs\n", screen->width_in_pixels,
                screen->height_in_pixels, rounds);
    std::printf("  X11Capture::screenshot      %8.2f ms  (%zu bytes of PNG, connection included)\n", ours, png.size());
    std::printf("  import -window root png:-   %8.2f ms  (%zu bytes of PNG, process start included)\n", import,
                imported.size());
    std::printf("  GetImage round trip alone   %8.2f ms\n", raw);
    std::printf("  import / X11Capture         %8.2f\n", import / ours);
    return 0;
}
