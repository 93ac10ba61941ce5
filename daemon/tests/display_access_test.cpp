// Who may use a display that the daemon created, over the daemon's socket
// with real Xvfb, openbox, x11vnc and applications: the daemon's user through
// the cookie and the VNC password, no other local user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/tests/display_tools_support.hpp"
#include "state/src/png.hpp"
#include "testing/daemon_process.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"
#include "testing/vnc_auth.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_daemon::test_support::proc_environment;
using vesk_daemon::test_support::vnc_server;
using vesk_daemon::test_support::wait_until;
using vesk_testing::as_other_user;
using vesk_testing::clean_environment;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;
using vesk_testing::read_file;
using vesk_testing::run_program;
using vesk_testing::XServer;

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Prints the security types that the RFB server on the port offers, as
// numbers separated by spaces.
const char* const kRfbTypesProbe =
    "import socket, sys\n"
    "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)\n"
    "s.recv(12); s.sendall(b'RFB 003.008\\n')\n"
    "n = s.recv(1)[0]\n"
    "print(' '.join(str(t) for t in s.recv(n)))\n";

class DisplayAccess : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "x11vnc", "vncpasswd", "xclock", "xdotool", "xdpyinfo"})
            vesk_testing::require_program(program);
        ASSERT_TRUE(std::filesystem::exists(kPython)) << "required program not installed: " << kPython;
        vesk_testing::XServerOptions screen;
        screen.width = 1920;
        screen.height = 1080;
        desk_ = XServer::start(screen);
        // A stand-in viewer that writes its arguments, one a line.
        const std::string viewer = bin_.file("vncviewer");
        std::ofstream(viewer) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << bin_.file("viewer.tmp")
                              << "' && mv '" << bin_.file("viewer.tmp") << "' '" << bin_.file("viewer.log") << "'\n";
        std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
        auto options = vesk_daemon::test_support::desktop_options(desk_->display());
        options.extra_env = {"PATH=" + bin_.path().string() + ":" + std::getenv("PATH")};
        daemon_ = std::make_unique<DaemonProcess>(options);
    }
    void TearDown() override {
        if (daemon_) {
            EXPECT_EQ(daemon_->terminate(), 0) << daemon_->stderr_text();
        }
    }

    // Double-clicks the middle of the preview thumbnail labelled `label`.
    void double_click_thumbnail(const std::string& label) {
        using namespace vesk_preview::testing;
        Connection desk = connect(desk_->display());
        xcb_window_t cell = XCB_NONE;
        ASSERT_TRUE(wait_until(
            [&] {
                for (xcb_window_t box : named(desk, desk.root(), "VESK Previews"))
                    for (xcb_window_t c : children(desk, box))
                        if (wm_name(desk, c) == label && viewable(desk, c)) cell = c;
                return cell != XCB_NONE;
            },
            10s));
        auto at = desk.reply(xcb_translate_coordinates_reply,
                             xcb_translate_coordinates(desk.get(), cell, desk.root(), 0, 0));
        ASSERT_TRUE(at.ok());
        const Geometry g = geometry(desk, cell);
        const int x = (*at)->dst_x + static_cast<int>(g.width) / 2, y = (*at)->dst_y + static_cast<int>(g.height) / 2;
        click(desk, x, y);
        std::this_thread::sleep_for(150ms);
        click(desk, x, y);
    }

    static constexpr const char* kPython = "/usr/bin/python3";
    vesk_testing::TempDir bin_;
    vesk_testing::TempDir work_;
    std::unique_ptr<XServer> desk_;
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(DisplayAccess, OnlyTheDaemonsUserReachesACreatedDisplay) {
    LineClient client(daemon_->socket_path());
    json created = vesk_daemon::test_support::create_display(client, {{"name", "Access"}}, daemon_->pid());
    ASSERT_TRUE(created.contains("display_id")) << created.dump();
    const std::string id = created["display_id"], name = created["display"];
    auto vnc = vnc_server(daemon_->pid(), name);
    ASSERT_TRUE(vnc);

    // Another local user: no X connection, and no VNC session without the
    // password (the server does not offer the security type None).
    auto x = run_program(as_other_user({"xdpyinfo", "-display", name}), clean_environment({"HOME=/nonexistent"}));
    EXPECT_NE(x.status, 0) << x.out;
    auto rfb = run_program(as_other_user({kPython, "-c", kRfbTypesProbe, std::to_string(vnc->port)}),
                           clean_environment());
    ASSERT_EQ(rfb.status, 0) << rfb.err;
    auto types = lines_of(rfb.out);
    ASSERT_EQ(types.size(), 1u) << rfb.out;
    std::istringstream offered(types[0]);
    std::vector<int> numbers;
    for (int t; offered >> t;) numbers.push_back(t);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 1), 0) << rfb.out;
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 2), 1) << rfb.out;

    // A launched application gets the cookie's file and draws: its window
    // is viewable and its capture is not black.
    json launched = client.call_tool("vesk_app_launch", {{"display_id", id}, {"command", "xclock"}});
    ASSERT_TRUE(launched.contains("pid")) << launched.dump();
    auto env = proc_environment(launched["pid"]);
    const std::string authority = env["XAUTHORITY"];
    EXPECT_EQ(env["DISPLAY"], name);
    EXPECT_EQ(mode_of(authority), 0600u) << authority;
    auto search = run_program({"xdotool", "search", "--sync", "--onlyvisible", "--class", "xclock"},
                              clean_environment({"DISPLAY=" + name, "XAUTHORITY=" + authority}));
    ASSERT_EQ(search.status, 0) << search.err;
    const std::uint64_t window = std::stoull(lines_of(search.out).at(0));
    const std::string png_path = work_.file("clock.png");
    json saved = client.call_tool("vesk_capture_window",
                                  {{"display_id", id}, {"window_id", window}, {"save_to", png_path}});
    ASSERT_TRUE(saved.contains("bytes")) << saved.dump();
    const std::string png = read_file(png_path);
    auto image = vesk_state::decode_png_rgb(std::vector<std::uint8_t>(png.begin(), png.end()));
    ASSERT_TRUE(image.ok()) << image.error().text();
    EXPECT_GT(image->width, 0u);
    EXPECT_TRUE(std::any_of(image->pixels.begin(), image->pixels.end(), [](std::uint8_t v) { return v != 0; }))
        << "the capture is black";

    // A double click on the thumbnail starts the viewer with the server's
    // password file, which lets it in.
    ASSERT_NO_FATAL_FAILURE(double_click_thumbnail("VESK Access (" + id.substr(2, 6) + ")"));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bin_.file("viewer.log")); }, 10s));
    auto args = lines_of(read_file(bin_.file("viewer.log")));
    auto passwd = std::find(args.begin(), args.end(), "-passwd");
    ASSERT_TRUE(passwd != args.end() && passwd + 1 != args.end()) << read_file(bin_.file("viewer.log"));
    const std::string password_file = *(passwd + 1);
    EXPECT_EQ(args.back(), "localhost:" + std::to_string(vnc->port));
    EXPECT_EQ(mode_of(password_file), 0600u) << password_file;
    EXPECT_EQ(mode_of(std::filesystem::path(password_file).parent_path()), 0700u);
    auto password = vesk_testing::read_vnc_password(password_file);
    ASSERT_TRUE(password) << password_file;
    auto login = vesk_testing::rfb_login(static_cast<std::uint16_t>(vnc->port), *password);
    EXPECT_TRUE(login.authenticated);
    EXPECT_FALSE(vesk_testing::rfb_login(static_cast<std::uint16_t>(vnc->port), "wrong!!!").authenticated);

    // Both secrets go with the display.
    EXPECT_EQ(client.call_tool("vesk_display_destroy", {{"display_id", id}}), (json{{"success", true}}));
    EXPECT_FALSE(std::filesystem::exists(authority));
    EXPECT_FALSE(std::filesystem::exists(password_file));
}

}  // namespace
