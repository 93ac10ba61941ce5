#include "runtime/src/display.hpp"

#include <gtest/gtest.h>

#include "testing/wait.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/src/x11.hpp"
#include "runtime/src/xauth.hpp"
#include "runtime/src/xserver.hpp"
#include "testing/daemon_process.hpp"
#include "testing/other_user.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_testing::eventually;

using namespace std::chrono_literals;
using vesk_core::VeskError;
using vesk_runtime::Display;
using vesk_runtime::process::ManagedProcess;

bool gone(std::uint32_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// A display name on which no X server runs, away from the ranges that the
// daemon and the test X servers use (and below the names that other tests
// rely on being unused).
std::string unused_display() {
    std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(59500, 59899);
    for (;;) {
        int n = pick(rng);
        if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return ":" + std::to_string(n);
    }
}

// Pids of the children of this test whose command name is `comm`.
std::vector<int> children_named(const std::string& comm) {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = vesk_testing::read_file("/proc/" + name + "/stat");
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && stat.substr(open + 1, close - open - 1) == comm) pids.push_back(std::stoi(name));
    }
    return pids;
}

ManagedProcess launch(const std::string& program, const std::vector<std::string>& args, const Display& d) {
    auto p = ManagedProcess::spawn(program, args, {{"DISPLAY", d.name}});
    if (!p.ok()) throw std::runtime_error(p.error().text());
    return std::move(p).value();
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        vesk_testing::require_program("Xvfb");
        vesk_testing::require_program("openbox");
    }
};

// A created display runs its own Xvfb with the asked screen and openbox;
// destroy ends the applications (running or already exited), the window
// manager and the X server, and a second destroy changes nothing.
TEST_F(DisplayTest, CreateDescribeDestroy) {
    std::string name = unused_display();
    auto created = Display::create("d-0123456789abcdef0123456789abcdef", name, 1280, 800, 24);
    ASSERT_TRUE(created.ok()) << created.error().text();
    Display& d = *created;
    ASSERT_TRUE(d.xvfb && d.wm);
    EXPECT_FALSE(d.external);
    EXPECT_EQ(d.id, "d-0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(d.driver);
    EXPECT_EQ(d.driver->display(), name);
    EXPECT_EQ(children_named("Xvfb"), std::vector<int>{static_cast<int>(d.xvfb->pid)});
    EXPECT_TRUE(eventually([&] { return vesk_testing::window_manager_announced(name); }));

    auto conn = vesk_core::x11::open_connection(name);
    ASSERT_TRUE(conn.ok());
    // The window manager already handles map requests: a window mapped
    // right after creation gets a frame.
    xcb_window_t w = xcb_generate_id(conn->get());
    ASSERT_TRUE(conn->check(xcb_create_window_checked(conn->get(), XCB_COPY_FROM_PARENT, w, conn->root(), 0, 0, 50,
                                                      50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                      0, nullptr))
                    .ok());
    ASSERT_TRUE(conn->check(xcb_map_window_checked(conn->get(), w)).ok());
    EXPECT_TRUE(eventually(
        [&] {
            auto tree = conn->reply(xcb_query_tree_reply, xcb_query_tree(conn->get(), w));
            return tree.ok() && (*tree)->parent != conn->root();
        },
        3s));
    EXPECT_EQ(conn->screen()->width_in_pixels, 1280);
    EXPECT_EQ(conn->screen()->height_in_pixels, 800);
    EXPECT_EQ(conn->screen()->root_depth, 24);

    auto before = d.info();
    EXPECT_EQ(before.name, name);
    EXPECT_EQ(before.app_count, 0u);
    EXPECT_EQ(before.width, 1280u);
    EXPECT_EQ(before.height, 800u);

    d.apps.push(launch("sleep", {"30"}, d));
    d.apps.push(launch("true", {}, d));
    d.apps.push(launch("sleep", {"30"}, d));
    std::vector<std::uint32_t> pids = d.apps.pids();
    ASSERT_EQ(pids.size(), 3u);
    ASSERT_TRUE(eventually([&] { return !vesk_testing::process_running(static_cast<int>(pids[1])); }));
    EXPECT_EQ(d.info().app_count, 3u);  // the one that quit is still listed

    std::uint32_t xvfb = d.xvfb->pid, wm = d.wm->pid;
    ASSERT_TRUE(d.destroy().ok());
    for (auto pid : pids) EXPECT_TRUE(gone(pid)) << pid;
    EXPECT_TRUE(gone(wm));
    EXPECT_TRUE(gone(xvfb));
    EXPECT_EQ(d.info().app_count, 0u);
    EXPECT_TRUE(d.destroy().ok());
}

// A created display admits only clients that present its cookie: its
// authority file (0600, in a directory only the daemon's user may enter)
// lets a client in, no authority at all keeps it out, for root and for
// another user alike. Launched programs get the file in XAUTHORITY, and the
// file goes with the display.
TEST_F(DisplayTest, CreatedDisplayAdmitsOnlyHoldersOfItsCookie) {
    const std::string xdpyinfo = vesk_testing::require_program("xdpyinfo");
    std::string name = unused_display();
    auto created = Display::create("d-cookie", name, 1280, 800, 24);
    ASSERT_TRUE(created.ok()) << created.error().text();
    Display& d = *created;
    ASSERT_TRUE(d.authority);
    const std::string file = d.authority->file();
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(std::filesystem::path(file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    using vesk_testing::as_other_user;
    using vesk_testing::clean_environment;
    const struct {
        const char* who;
        std::vector<std::string> argv;
        std::vector<std::string> env;
        bool admitted;
    } cases[] = {
        {"root with the cookie", {xdpyinfo, "-display", name}, clean_environment({"XAUTHORITY=" + file}), true},
        {"root without authority", {xdpyinfo, "-display", name}, clean_environment({"XAUTHORITY=/nonexistent"}), false},
        {"another user", as_other_user({xdpyinfo, "-display", name}), clean_environment({"HOME=/nonexistent"}), false},
    };
    for (const auto& c : cases) {
        auto run = vesk_testing::run_program(c.argv, c.env);
        EXPECT_EQ(run.status == 0, c.admitted) << c.who << ": " << run.status << " " << run.err;
    }

    // What a launched application is given.
    auto env = vesk_runtime::xauth::child_environment(name);
    EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"DISPLAY", name}, {"XAUTHORITY", file}}));

    ASSERT_TRUE(d.destroy().ok());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(vesk_runtime::xauth::child_environment(name),
              (std::vector<std::pair<std::string, std::string>>{{"DISPLAY", name}}));
}

// An attached display owns nothing and cannot be destroyed; dropping it
// still ends the applications launched into it, never the X server.
TEST_F(DisplayTest, AttachedDisplayIsExternal) {
    auto server = vesk_testing::XServer::start();
    std::uint32_t app_pid = 0;
    {
        auto attached = Display::attach(server->display(), server->display());
        ASSERT_TRUE(attached.ok()) << attached.error().text();
        Display& d = *attached;
        EXPECT_TRUE(d.external);
        EXPECT_FALSE(d.xvfb || d.wm);
        EXPECT_EQ(d.id, server->display());
        auto info = d.info();
        EXPECT_EQ(info.name, server->display());
        EXPECT_EQ(info.width, 0u);
        EXPECT_EQ(info.height, 0u);

        d.apps.push(launch("sleep", {"30"}, d));
        app_pid = d.apps.pids().at(0);
        auto refused = d.destroy();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text(), "invalid argument: cannot destroy external display");
        EXPECT_EQ(d.info().app_count, 1u);
        EXPECT_TRUE(vesk_testing::process_running(static_cast<int>(app_pid)));
    }
    EXPECT_TRUE(eventually([&] { return gone(app_pid); }, 2s));
    EXPECT_TRUE(vesk_testing::process_running(server->pid()));

    auto nowhere = Display::attach(":59", unused_display());
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().kind(), VeskError::Kind::DisplayUnavailable);
}

// A display number that another X server already serves is refused: the
// new Xvfb is gone, and the other server and its window manager are left
// as they were.
TEST_F(DisplayTest, OccupiedDisplayNumberFailsCleanly) {
    vesk_testing::XServerOptions with_wm;
    with_wm.window_manager = true;
    auto foreign = vesk_testing::XServer::start(with_wm);
    ASSERT_TRUE(vesk_testing::window_manager_announced(foreign->display()));

    auto created = Display::create("d-x", foreign->display(), 1280, 800, 24);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().text(),
              "display unavailable: display " + foreign->display() + " is already in use by another X server");
    EXPECT_EQ(children_named("Xvfb"), std::vector<int>{foreign->pid()});
    EXPECT_EQ(children_named("openbox"), std::vector<int>{foreign->wm_pid()});
    EXPECT_TRUE(vesk_testing::process_running(foreign->wm_pid()));
    EXPECT_TRUE(vesk_testing::window_manager_announced(foreign->display()));
}

// The start of an X server tells, once, when that very server listens (the
// window manager is started then); a server that finds its number held by
// another server never tells, so nothing is started on the other's display.
TEST_F(DisplayTest, XvfbTellsWhenItsOwnServerListensOnly) {
    auto foreign = vesk_testing::XServer::start();
    const struct {
        const char* what;
        std::string name;
        bool starts;
    } cases[] = {
        {"a free number", unused_display(), true},
        {"a number another server holds", foreign->display(), false},
    };
    for (const auto& c : cases) {
        auto authority = vesk_runtime::xauth::DisplayAuthority::create(c.name);
        ASSERT_TRUE(authority.ok()) << authority.error().text();
        int told = 0;
        auto xvfb = vesk_runtime::xserver::XvfbBackend::start(c.name, 640, 480, 24, authority->file(), [&] { ++told; });
        EXPECT_EQ(xvfb.ok(), c.starts) << c.what;
        EXPECT_EQ(told, c.starts ? 1 : 0) << c.what;
    }
    EXPECT_TRUE(vesk_testing::process_running(foreign->pid()));
}

// An X server that cannot start, or a name where none answers, fails with
// DisplayUnavailable and leaves no process behind.
TEST_F(DisplayTest, XServerThatNeverAnswers) {
    std::string name = unused_display();
    auto authority = vesk_runtime::xauth::DisplayAuthority::create(name);
    ASSERT_TRUE(authority.ok()) << authority.error().text();
    auto bad_depth = vesk_runtime::xserver::XvfbBackend::start(name, 1280, 800, 7, authority->file());
    ASSERT_FALSE(bad_depth.ok());
    EXPECT_EQ(bad_depth.error().text(), "display unavailable: X server exited before accepting connections on " + name);
    EXPECT_TRUE(children_named("Xvfb").empty());

    auto silent = vesk_runtime::xserver::wait_for_xconnect(name);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().text(), "display unavailable: X server did not accept connections on " + name);
}

// An X server that runs but never accepts a connection gets its whole
// wait, every time: the start fails no earlier than 2.5 s (50 pauses of
// 50 ms), however the pauses fall. The tries run side by side.
TEST_F(DisplayTest, XServerThatNeverAcceptsGetsItsWholeWait) {
    vesk_testing::ProcessWatch watch(getpid(), {.max_bytes = std::size_t{1} << 30, .max_time = 60s});
    vesk_testing::TempDir bin;
    {
        std::ofstream fake(bin.file("Xvfb"));
        fake << "#!/bin/sh\nexec sleep 600\n";
    }
    std::filesystem::permissions(bin.file("Xvfb"), std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);

    constexpr int kTries = 8;
    std::set<std::string> names;
    while (names.size() < kTries) names.insert(unused_display());
    struct Outcome {
        std::string name;
        std::string error;
        std::chrono::steady_clock::duration took{};
    };
    std::vector<Outcome> outcomes;
    for (const auto& name : names) outcomes.push_back({name, {}, {}});
    std::vector<std::thread> tries;
    for (auto& outcome : outcomes) {
        tries.emplace_back([&outcome, auth = bin.file("auth")] {
            const auto start = std::chrono::steady_clock::now();
            auto xvfb = vesk_runtime::xserver::XvfbBackend::start(outcome.name, 640, 480, 24, auth);
            outcome.took = std::chrono::steady_clock::now() - start;
            outcome.error = xvfb.ok() ? "started" : xvfb.error().text();
        });
    }
    for (auto& t : tries) t.join();
    setenv("PATH", path.c_str(), 1);

    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome.error, "display unavailable: X server did not accept connections on " + outcome.name);
        EXPECT_GE(outcome.took, 2500ms) << outcome.name << " gave up after "
                                        << std::chrono::duration<double>(outcome.took).count() << " s";
    }
    EXPECT_TRUE(children_named("sleep").empty());
}

}  // namespace
