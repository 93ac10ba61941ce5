// The display handlers against a daemon state in this process, where every
// registration can be seen: maps, owned set, clipboard spokes, VNC servers
// and preview cells, also when a creation has to be rolled back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/src/x11.hpp"

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/server.hpp"
#include "daemon/tests/display_tools_support.hpp"
#include "daemon/tests/port_block.hpp"
#include "runtime/src/clipboard.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_daemon::handlers::ClientSession;
using vesk_daemon::handlers::DaemonState;
using vesk_daemon::handlers::LockedDisplay;
using vesk_daemon::test_support::display_programs;
using vesk_daemon::test_support::preview_label;
using vesk_daemon::test_support::preview_labels;
using vesk_daemon::test_support::wait_until;
using vesk_testing::process_running;
using vesk_testing::XServer;

// A TCP listener on 127.0.0.1 at a port of its own choosing, for as long as
// it lives.
class HeldPort {
public:
    HeldPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 1), 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~HeldPort() { close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class DisplayHandlers : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "x11vnc"}) vesk_testing::require_program(program);
        desk_ = XServer::start();
        // The user's desktop of this process: the desktop clipboard spoke and
        // the preview panel go there.
        setenv("DISPLAY", desk_->display().c_str(), 1);
        state_ = vesk_daemon::server::new_daemon_state(std::make_shared<vesk_runtime::Runtime>());
        // Display numbers and VNC ports of their own, away from those that
        // daemons of other tests take.
        state_->runtime->next_display = vesk_daemon::test_support::free_display_numbers(4);
        ports_ = vesk_daemon::test_support::free_port_block(10);
        state_->vnc = std::make_shared<vesk_daemon::vnc::VncRegistry>(ports_.base, ports_.base + 9);
    }
    void TearDown() override {
        if (state_) vesk_daemon::server::DaemonServer(state_, "unused").shutdown();
    }

    json call_create(const json& args) {
        auto result = vesk_daemon::handlers::create_display(*state_, session_, args);
        if (!result) return {{"error", result.error().text()}};
        return *result;
    }
    std::shared_ptr<LockedDisplay> registered(const std::string& id) {
        auto it = state_->displays->value.find(id);
        return it == state_->displays->value.end() ? nullptr : it->second;
    }
    bool driver_registered(const std::string& id) { return state_->drivers->value.count(id) > 0; }
    std::vector<std::string> programs(const std::string& name) {
        return display_programs(static_cast<int>(getpid()), name);
    }

    std::unique_ptr<XServer> desk_;
    // The VNC ports of this test's registry, which no other test's registry
    // takes while the test runs.
    vesk_daemon::test_support::PortBlock ports_;
    std::shared_ptr<DaemonState> state_;
    ClientSession session_;
};

TEST_F(DisplayHandlers, CreateRegistersEverythingAndDestroyUndoesIt) {
    json owned = call_create({{"name", "Build"}});
    json kept = call_create({{"persistent", true}, {"preview", false}});
    ASSERT_TRUE(owned.contains("display_id")) << owned.dump();
    ASSERT_TRUE(kept.contains("display_id")) << kept.dump();
    const std::string id = owned["display_id"], name = owned["display"];
    const std::string kept_id = kept["display_id"], kept_name = kept["display"];
    EXPECT_NE(name, kept_name);

    EXPECT_EQ(session_.owned_displays, (std::unordered_set<std::string>{id}));
    for (const auto& [i, n] : {std::pair{id, name}, std::pair{kept_id, kept_name}}) {
        ASSERT_TRUE(registered(i)) << i;
        EXPECT_TRUE(driver_registered(i)) << i;
        EXPECT_EQ(registered(i)->display.name, n);
        EXPECT_TRUE(state_->vnc->port_of(n)) << n;
        EXPECT_TRUE(state_->runtime->clipboard->has_spoke(n)) << n;
        EXPECT_EQ(programs(n), (std::vector<std::string>{"Xvfb", "openbox", "x11vnc"})) << n;
    }
    EXPECT_TRUE(state_->runtime->clipboard->has_spoke(desk_->display()));
    // Only the display created with a preview has a thumbnail.
    EXPECT_TRUE(wait_until([&] {
        return preview_labels(desk_->display()) == std::vector<std::string>{preview_label("VESK Build", id)};
    }));

    const auto port = state_->vnc->port_of(name);
    ASSERT_TRUE(port);
    state_->zoom->value.emplace(id, vesk_daemon::handlers::ZoomContext{10, 20, 0.5});
    auto result = vesk_daemon::handlers::destroy_display(*state_, session_, {{"display_id", id}});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, (json{{"success", true}}));
    EXPECT_FALSE(registered(id));
    EXPECT_FALSE(driver_registered(id));
    EXPECT_EQ(state_->zoom->value.count(id), 0u);
    EXPECT_TRUE(session_.owned_displays.empty());
    EXPECT_FALSE(state_->vnc->port_of(name));
    EXPECT_FALSE(state_->runtime->clipboard->has_spoke(name));
    EXPECT_TRUE(programs(name).empty());
    EXPECT_TRUE(wait_until([&] { return preview_labels(desk_->display()).empty(); }));

    // The other display is untouched.
    EXPECT_TRUE(registered(kept_id));
    EXPECT_EQ(programs(kept_name), (std::vector<std::string>{"Xvfb", "openbox", "x11vnc"}));

    // The next display gets the VNC port that the destroyed one gave back.
    json next = call_create({{"preview", false}});
    ASSERT_TRUE(next.contains("display")) << next.dump();
    EXPECT_EQ(state_->vnc->port_of(next["display"].get<std::string>()), port);
}

TEST_F(DisplayHandlers, AVncServerThatCannotStartRollsTheCreationBack) {
    HeldPort taken;
    state_->vnc = std::make_shared<vesk_daemon::vnc::VncRegistry>(taken.port(), taken.port());
    const std::uint32_t number = state_->runtime->next_display.load();

    for (bool persistent : {false, true}) {
        const std::string failed_name = ":" + std::to_string(state_->runtime->next_display.load());
        json failed = call_create({{"persistent", persistent}, {"name", "Doomed"}});
        const std::string port_text = std::to_string(taken.port());
        EXPECT_EQ(failed, (json{{"error", "invalid argument: no free RFB port in " + port_text + "-" + port_text}}));
        EXPECT_TRUE(state_->displays->value.empty());
        EXPECT_TRUE(state_->drivers->value.empty());
        EXPECT_TRUE(session_.owned_displays.empty());
        EXPECT_FALSE(state_->runtime->clipboard->has_spoke(failed_name));
        EXPECT_TRUE(programs(failed_name).empty()) << failed_name;
        // The thumbnail opened on the way is closed again.
        EXPECT_TRUE(wait_until([&] { return preview_labels(desk_->display()).empty(); }));
    }

    // The failed creations used up their numbers.
    state_->vnc = std::make_shared<vesk_daemon::vnc::VncRegistry>(taken.port() + 1, taken.port() + 10);
    json created = call_create({{"preview", false}});
    ASSERT_TRUE(created.contains("display")) << created.dump();
    EXPECT_EQ(created["display"], ":" + std::to_string(number + 2));
}

// A number that another X server holds is skipped, and that server is left
// alone.
TEST_F(DisplayHandlers, ANumberHeldByAnotherServerIsSkipped) {
    vesk_testing::XServerOptions options;
    options.width = 640;
    options.height = 480;
    auto foreign = XServer::start(options);
    state_->runtime->next_display = static_cast<std::uint32_t>(foreign->number());
    json created = call_create({{"preview", false}});
    ASSERT_TRUE(created.contains("display")) << created.dump();
    EXPECT_NE(created["display"], foreign->display());
    EXPECT_TRUE(vesk_testing::process_running(foreign->pid()));
    auto conn = vesk_core::x11::open_connection(foreign->display());
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(conn->screen()->width_in_pixels, 640);
}

TEST_F(DisplayHandlers, DetachDropsTheRegistrationsButNotTheServer) {
    auto user = XServer::start();
    const std::string name = user->display();
    const json args{{"display_id", name}};
    ASSERT_TRUE(vesk_daemon::handlers::attach_display(*state_, args));
    auto first = registered(name);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->display.external);
    EXPECT_TRUE(state_->runtime->clipboard->has_spoke(name));

    // A second attach keeps the first entry.
    ASSERT_TRUE(vesk_daemon::handlers::attach_display(*state_, args));
    EXPECT_EQ(registered(name), first);

    state_->zoom->value.emplace(name, vesk_daemon::handlers::ZoomContext{1, 2, 1.0});
    auto detached = vesk_daemon::handlers::detach_display(*state_, args);
    ASSERT_TRUE(detached) << detached.error().text();
    EXPECT_FALSE(registered(name));
    EXPECT_FALSE(driver_registered(name));
    EXPECT_EQ(state_->zoom->value.count(name), 0u);
    EXPECT_FALSE(state_->runtime->clipboard->has_spoke(name));
    EXPECT_TRUE(process_running(user->pid()));
    // The session plays no part in attaching and detaching.
    EXPECT_TRUE(session_.owned_displays.empty());
}

}  // namespace
