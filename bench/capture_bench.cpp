// The root capture as a whole tool call over the daemon's socket (request
// written, answer line with the image's Base64 read in full) against
// `import -window root png:-`, on a plain, a text and a noise screen of a
// private 1280x800 Xvfb; then a zoom of an 840x560 region against
// `import -crop 840x560+X+Y -resize 500x`. Both ways run in alternating
// rounds in one process; PNG sizes are those of the last round.
// Usage: bench_capture_bench [rounds]   (default 15)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace vesk_bench;
using nlohmann::json;

// The PNG of a tools/call answer line holding an image result.
std::vector<std::uint8_t> png_of(const std::string& line) {
    const json answer = json::parse(line);
    if (!answer.contains("result")) die("tool call failed: " + line.substr(0, 300));
    const json value = json::parse(answer["result"]["content"][0]["text"].get<std::string>());
    if (!value.contains("data")) die("no image in " + line.substr(0, 300));
    return base64_decode(value["data"].get<std::string>());
}

bool is_png(const std::vector<std::uint8_t>& b) { return b.size() > 8 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G'; }

std::string bytes(std::size_t n) { return "  (" + std::to_string(n) + " bytes of PNG)"; }

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::guarded([&] {
        const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
        auto server = vesk_testing::XServer::start();
        auto desktop = vesk_testing::XServer::start({.width = 640, .height = 480, .depth = 24, .window_manager = false,
                                                     .extra_args = {}});
        const std::string display = server->display();
        const std::uint32_t root = connect(display).root();

        vesk_testing::DaemonProcess daemon({.desktop_display = desktop->display(), .extra_env = {}});
        vesk_testing::LineClient client(daemon.socket_path());
        if (!client.connected()) die("cannot connect to the daemon: " + client.failure());
        const json attached = client.call_tool("vesk_display_attach", {{"display_id", display}});
        if (!attached.contains("display_id")) die("attach failed: " + attached.dump());

        long id = 1;
        std::string line;
        auto call = [&](const std::string& tool, const json& arguments) {
            client.send_line(json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                                  {"params", {{"name", tool}, {"arguments", arguments}}}}
                                 .dump());
            auto got = client.read_line();
            if (!got) die("no answer: " + client.failure());
            line = std::move(*got);
        };
        const auto env = vesk_testing::clean_environment({"DISPLAY=" + display});
        std::string imported;
        auto import = [&](const std::vector<std::string>& argv) {
            auto r = vesk_testing::run_program(argv, env);
            if (r.status != 0 || r.out.empty()) die("import failed: " + r.err);
            imported = std::move(r.out);
        };

        std::printf("root capture 1280x800: tool call over the socket against import\n");
        for (Screen screen : {Screen::Plain, Screen::Text, Screen::Noise}) {
            paint(display, screen);
            const json args = {{"display_id", display}, {"window_id", root}};
            Pair p = alternate(
                rounds, [&] { call("vesk_capture_window", args); },
                [&] { import({"import", "-window", "root", "png:-"}); });
            const auto png = png_of(line);
            if (!is_png(png)) die("the tool's answer holds no PNG");
            const std::string what = std::string(screen_name(screen)) + " screen";
            report(what.c_str(), "vesk_capture_window (root)", "import -window root png:-", p,
                   bytes(png.size()) + "  answer line " + std::to_string(line.size()) + " bytes",
                   bytes(imported.size()));
            std::printf("  PNG bytes ours/theirs %.3f\n",
                        static_cast<double>(png.size()) / static_cast<double>(imported.size()));
        }

        // A region whose padded extent (a fifth more on each side) is 840x560
        // at (80, 20), brought down to 500 pixels of width.
        paint(display, Screen::Text);
        const json zoom = {{"display_id", display}, {"window_id", root}, {"x1", 200}, {"y1", 100},
                           {"x2", 800},             {"y2", 500}};
        Pair p = alternate(
            rounds, [&] { call("vesk_zoom", zoom); },
            [&] { import({"import", "-window", "root", "-crop", "840x560+80+20", "-resize", "500x", "png:-"}); });
        const auto png = png_of(line);
        if (!is_png(png)) die("the zoom's answer holds no PNG");
        report("zoom of an 840x560 region to 500 pixels wide, text screen", "vesk_zoom",
               "import -crop 840x560+80+20 -resize 500x", p, bytes(png.size()), bytes(imported.size()));
        return 0;
    });
}
