// The accessibility engine against the GTK fixture on a real accessibility
// bus: application lookup, the records of its tree, the agreement of the
// walks and the index lookup, and the bounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "core/src/spawn.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/atspi_lookup.hpp"
#include "state/src/atspi_pipelined_walk.hpp"
#include "state/src/atspi_walk.hpp"
#include "testing/hostile_app.hpp"
#include "testing/process_watch.hpp"
#include "testing/session_bus.hpp"
#include "testing/wait.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_core::VeskError;
using vesk_state::atspi::Element;
namespace atspi = vesk_state::atspi;

std::string describe(const Element& e) {
    std::ostringstream out;
    out << e.index << " d" << e.depth << " p" << (e.parent_index ? std::to_string(*e.parent_index) : "-") << " ["
        << e.role << "] name=" << (e.name ? "'" + *e.name + "'" : "-")
        << " desc=" << (e.description ? "'" + *e.description + "'" : "-")
        << " value=" << (e.value ? "'" + *e.value + "'" : "-") << " actions=";
    for (const auto& a : e.actions) out << a << ",";
    out << " act=" << e.actionable << " chk=" << (e.checked ? std::to_string(*e.checked) : "-")
        << " en=" << (e.enabled ? std::to_string(*e.enabled) : "-")
        << " sel=" << (e.selected ? std::to_string(*e.selected) : "-");
    if (e.frame) out << " frame=" << e.frame->x << "," << e.frame->y << "," << e.frame->w << "x" << e.frame->h;
    return out.str();
}

std::string describe(const std::vector<Element>& list) {
    std::string out;
    for (const auto& e : list) out += describe(e) + "\n";
    return out;
}

class FixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = vesk_testing::XServer::start();
        bus_ = vesk_testing::SessionBus::start();
        bus_->use_in_this_process();
        bus_->enable_accessibility();
        app_ = vesk_testing::FixtureApp::start(x_->display(), *bus_);
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(app_->pid()); }

    std::unique_ptr<vesk_testing::XServer> x_;
    std::unique_ptr<vesk_testing::SessionBus> bus_;
    std::unique_ptr<vesk_testing::FixtureApp> app_;
};

// describe() without the frame, which depends on the fonts.
std::string without_frame(Element e) {
    e.frame.reset();
    return describe(e);
}

pid_t dead_pid() {
    auto pid = vesk_core::spawn_process({{"true"}, std::nullopt, vesk_core::Stdio::Null, vesk_core::Stdio::Null,
                                         vesk_core::Stdio::Null, false});
    EXPECT_TRUE(pid);
    vesk_testing::kill_and_reap(*pid);
    return *pid;
}

// References that cannot name a node of a real toolkit are never used: the
// null reference, invalid bus names, and paths past their length bound.
TEST(UsableRef, OnlyWhatCanNameANode) {
    EXPECT_TRUE(atspi::usable_ref({":1.5", "/org/a11y/atspi/accessible/12"}));
    EXPECT_TRUE(atspi::usable_ref({":1.5", "/" + std::string(atspi::max_path_bytes - 1, 'p')}));
    EXPECT_FALSE(atspi::usable_ref({":1.5", "/" + std::string(atspi::max_path_bytes, 'p')}));
    EXPECT_FALSE(atspi::usable_ref({":1.5", "/org/a11y/atspi/null"}));
    EXPECT_FALSE(atspi::usable_ref({"not a name", "/a"}));
    EXPECT_FALSE(atspi::usable_ref({":1.5", ""}));
}

TEST_F(FixtureTest, LookupFindsTheApplicationOfTheProcess) {
    auto found = atspi::find_application(pid());
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->object.path, "/org/a11y/atspi/accessible/root");
    EXPECT_EQ(atspi::pid_of(found->connection->bus, found->object), pid());
    // The fixture offers a direct connection, and it is the one in use.
    ASSERT_TRUE(found->connection->peer.has_value());
    EXPECT_EQ(found->connection->peer_name, found->object.bus_name);

    auto app = vesk_state::atspi_services().app_accessible(pid());
    ASSERT_TRUE(app) << app.error().text();
    auto root = (*app)->node((*app)->object());
    ASSERT_TRUE(root) << root.error().text();
    auto role = (*root)->role();
    ASSERT_TRUE(role) << role.error().text();
    EXPECT_EQ(*role, 75u);
    auto bus = (*app)->bus_daemon();
    ASSERT_TRUE(bus);
    EXPECT_EQ((*bus)->pid_of(**root), pid());
    // The null reference is never made into a node.
    EXPECT_FALSE((*app)->node({(*app)->object().bus_name, "/org/a11y/atspi/null"}));
}

TEST_F(FixtureTest, LookupFailures) {
    auto sleeper = vesk_core::spawn_process({{"sleep", "60"}, std::nullopt, vesk_core::Stdio::Null,
                                             vesk_core::Stdio::Null, vesk_core::Stdio::Null, false});
    ASSERT_TRUE(sleeper);
    const auto dead = static_cast<std::uint32_t>(dead_pid());
    const auto live = static_cast<std::uint32_t>(*sleeper);
    const std::string not_running =
        "invalid argument: pid " + std::to_string(dead) + " is not running (the application may have exited)";

    EXPECT_EQ(atspi::app_accessible(dead).error().text(), not_running);
    EXPECT_EQ(atspi::app_accessible(live).error().text(), "display not found: pid " + std::to_string(live));
    EXPECT_EQ(atspi::walk_tree(live).error().text(), "display not found: pid " + std::to_string(live));

    // Without a reachable session bus: a dead process is still reported as
    // such (it is checked first), a live one fails on the bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesk-session", 1);
    EXPECT_EQ(atspi::app_accessible(dead).error().text(), not_running);
    auto unreachable = atspi::app_accessible(live);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), VeskError::Kind::SpawnFailed);
    vesk_testing::kill_and_reap(*sleeper);
}

TEST_F(FixtureTest, RecordsOfTheFixture) {
    auto records = atspi::walk_tree(pid());
    ASSERT_TRUE(records) << records.error().text();
    const std::vector<std::string> expected = {
        "0 d0 p- [application] name='a11y_fixture.py' desc='' value=- actions= act=0 chk=- en=0 sel=-",
        "1 d1 p0 [frame] name='Vesk Fixture' desc='' value=- actions= act=0 chk=- en=1 sel=-",
        "2 d2 p1 [filler] name=- desc='' value=- actions= act=0 chk=- en=1 sel=-",
        "3 d3 p2 [menu bar] name=- desc='' value=- actions= act=0 chk=- en=1 sel=-",
        "4 d4 p3 [menu] name='File' desc='' value=- actions=click, act=1 chk=- en=1 sel=-",
        "5 d5 p4 [menu item] name='Open' desc='' value=- actions=click, act=1 chk=- en=1 sel=0",
        "6 d5 p4 [menu item] name='Save As...      ' desc='' value=- actions=click, act=1 chk=- en=1 sel=0",
        "7 d5 p4 [menu item] name='Quit' desc='' value=- actions=click, act=1 chk=- en=1 sel=0",
        "8 d4 p3 [menu] name='View' desc='' value=- actions=click, act=1 chk=- en=1 sel=-",
        "9 d5 p8 [check menu item] name='Word Wrap' desc='' value=- actions=click, act=1 chk=0 en=1 sel=0",
        "10 d3 p2 [filler] name=- desc='' value=- actions= act=0 chk=- en=1 sel=-",
        "11 d4 p10 [button] name='Press Me' desc='' value=- actions=click, act=1 chk=- en=1 sel=-",
        "12 d4 p10 [text] name=- desc='' value=- actions=activate, act=1 chk=- en=1 sel=-",
        "13 d4 p10 [check box] name='Enable Feature' desc='' value=- actions=click, act=1 chk=0 en=1 sel=0",
        "14 d4 p10 [button] name='Disabled' desc='' value=- actions=click, act=0 chk=- en=0 sel=-",
        "15 d4 p10 [label] name='Status: ready' desc='' value='Status: ready' actions= act=0 chk=- en=1 sel=-",
    };
    std::vector<std::string> actual;
    for (const auto& e : *records) actual.push_back(without_frame(e));
    EXPECT_EQ(actual, expected) << describe(*records);

    // Frames: the window where the fixture put it, the visible controls
    // inside it, stacked downwards; the closed menus' items off screen.
    ASSERT_EQ(records->size(), expected.size());
    const auto& window = (*records)[1].frame;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->x, 40);
    EXPECT_EQ(window->y, 30);
    EXPECT_EQ(window->w, 420u);
    EXPECT_EQ(window->h, 300u);
    std::int32_t last_y = window->y;
    for (std::size_t i : {3u, 4u, 8u, 11u, 12u, 13u, 14u, 15u}) {
        const auto& f = (*records)[i].frame;
        ASSERT_TRUE(f) << i;
        EXPECT_GE(f->x, window->x) << describe((*records)[i]);
        EXPECT_GE(f->y, window->y) << describe((*records)[i]);
        EXPECT_LE(f->x + static_cast<std::int32_t>(f->w), window->x + 420) << describe((*records)[i]);
        EXPECT_LE(f->y + static_cast<std::int32_t>(f->h), window->y + 300) << describe((*records)[i]);
        EXPECT_GT(f->w, 0u);
        EXPECT_GT(f->h, 0u);
        if (i >= 11) {
            EXPECT_GT(f->y, last_y) << describe((*records)[i]);
            last_y = f->y;
        }
    }
    for (std::size_t i : {5u, 6u, 7u, 9u}) {
        const auto& f = (*records)[i].frame;
        ASSERT_TRUE(f);
        EXPECT_LT(f->x, 0) << describe((*records)[i]);
    }
}

TEST_F(FixtureTest, EveryWayOfWalkingAgrees) {
    auto found = atspi::find_application(pid());
    ASSERT_TRUE(found) << found.error().text();
    auto root = atspi::make_node(found->connection, found->object);
    ASSERT_TRUE(root);

    // One call at a time over the peer connection, many at once over it,
    // and many at once over the accessibility bus alone.
    auto sequential = atspi::walk(**root);
    ASSERT_TRUE(sequential) << sequential.error().text();
    auto pipelined = atspi::pipelined_walk(found->connection, found->object);
    ASSERT_TRUE(pipelined) << pipelined.error().text();
    auto a11y = vesk_core::dbus::Bus::at_address(bus_->accessibility_address());
    ASSERT_TRUE(a11y) << a11y.error().text();
    auto bus_only = std::make_shared<atspi::Connection>(atspi::Connection{std::move(*a11y), std::nullopt, {}});
    auto over_bus = atspi::pipelined_walk(bus_only, found->object);
    ASSERT_TRUE(over_bus) << over_bus.error().text();
    EXPECT_EQ(describe(*pipelined), describe(*sequential));
    EXPECT_EQ(describe(*over_bus), describe(*sequential));

    // The index lookup names the node that the walk numbered so.
    for (const auto& e : *sequential) {
        auto node = vesk_state::atspi_services().walk_to_index(**root, e.index);
        ASSERT_TRUE(node && *node) << e.index;
        auto reads = atspi::read_node(**node);
        ASSERT_TRUE(reads) << reads.error().text();
        EXPECT_EQ(describe(atspi::make_element(std::move(*reads), e.index, e.depth, e.parent_index)), describe(e));
    }
    auto beyond = atspi::walk_to_index(**root, sequential->size());
    ASSERT_TRUE(beyond);
    EXPECT_EQ(*beyond, nullptr);

    // And acting on it reaches the application: the fixture logs the press.
    auto found_button = atspi::walk_to_index(**root, 11);
    ASSERT_TRUE(found_button && *found_button);
    const auto& button = *found_button;
    auto action = button->action_name(0);
    ASSERT_TRUE(action) << action.error().text();
    EXPECT_EQ(*action, "click");
    auto done = button->do_action(0);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(*done);
    EXPECT_TRUE(vesk_testing::eventually([&] {
        const auto lines = app_->log_lines();
        return std::find(lines.begin(), lines.end(), "button Press Me") != lines.end();
    }));
}

// A tree large enough that the calls wait in line for room in flight: the
// records are still exactly those of the plain walk.
TEST(LargeFixture, WalksAgreeOnManyNodes) {
    auto x = vesk_testing::XServer::start();
    auto bus = vesk_testing::SessionBus::start();
    bus->use_in_this_process();
    bus->enable_accessibility();
    auto app = vesk_testing::FixtureApp::start(x->display(), *bus, {.rows = 300});
    auto found = atspi::find_application(static_cast<std::uint32_t>(app->pid()));
    ASSERT_TRUE(found) << found.error().text();
    auto root = atspi::make_node(found->connection, found->object);
    ASSERT_TRUE(root);
    auto sequential = atspi::walk(**root);
    ASSERT_TRUE(sequential) << sequential.error().text();
    EXPECT_GT(sequential->size(), 1200u);
    auto pipelined = atspi::pipelined_walk(found->connection, found->object);
    ASSERT_TRUE(pipelined) << pipelined.error().text();
    EXPECT_EQ(describe(*pipelined), describe(*sequential));
    // The bound one short of the tree, with most calls still in flight.
    atspi::WalkLimits limits;
    limits.max_records = sequential->size() - 1;
    EXPECT_EQ(atspi::pipelined_walk(found->connection, found->object, limits).error(),
              atspi::bounds_error(sequential->size() - 1));
    // The answers still on their way then do not disturb the next walk on
    // the same connections.
    auto again = atspi::pipelined_walk(found->connection, found->object);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(describe(*again), describe(*sequential));
}

// A busy application that answers every call, one at a time, 10 ms each.
// With 256 calls in flight the last waits about 2.5 s for its turn, past a
// single call's time-out of 1.5 s here (which a loaded machine's pauses
// stay well within): calls waiting behind others must not be taken for
// unanswered ones, so the tree is walked whole and numbered as the
// one-call-at-a-time walk numbers it.
TEST(BusyApplication, IsWalkedWholeNotTakenForAHungOne) {
    vesk_testing::ProcessWatch watch(getpid(), {std::size_t{1} << 30, std::chrono::seconds(120)});
    auto x = vesk_testing::XServer::start();
    auto bus = vesk_testing::SessionBus::start();
    bus->use_in_this_process();
    bus->enable_accessibility();
    auto app = vesk_testing::HostileApp::start(x->display(), *bus, "slow");
    auto found = atspi::find_application(static_cast<std::uint32_t>(app->pid()));
    ASSERT_TRUE(found) << found.error().text();
    atspi::WalkLimits limits;
    limits.call_timeout = std::chrono::milliseconds(1500);
    auto pipelined = atspi::pipelined_walk(found->connection, found->object, limits);
    ASSERT_TRUE(pipelined) << pipelined.error().text();
    EXPECT_EQ(pipelined->size(), 65u);
    auto root = atspi::make_node(found->connection, found->object);
    ASSERT_TRUE(root);
    auto sequential = atspi::walk(**root);
    ASSERT_TRUE(sequential) << sequential.error().text();
    EXPECT_EQ(describe(*pipelined), describe(*sequential));
}

TEST_F(FixtureTest, BoundsEndTheWalkWithoutRecords) {
    auto whole = atspi::walk_tree(pid());
    ASSERT_TRUE(whole) << whole.error().text();
    const std::size_t n = whole->size();

    atspi::WalkLimits exact;
    exact.max_records = n;
    auto fits = atspi::walk_tree(pid(), exact);
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(fits->size(), n);

    atspi::WalkLimits fewer;
    fewer.max_records = n - 1;
    EXPECT_EQ(atspi::walk_tree(pid(), fewer).error(), atspi::bounds_error(n - 1));
    fewer.max_records = 0;
    EXPECT_EQ(atspi::walk_tree(pid(), fewer).error(), atspi::bounds_error(0));

    // Text beyond the byte bound: the fixture's names alone pass 100 bytes.
    atspi::WalkLimits small;
    small.max_bytes = 100;
    auto wordy = atspi::walk_tree(pid(), small);
    ASSERT_FALSE(wordy);
    EXPECT_TRUE(atspi::is_bounds_error(wordy.error())) << wordy.error().text();

    // A clock that has run past the deadline by the first check.
    atspi::WalkLimits late;
    auto start = std::chrono::steady_clock::now();
    int reads = 0;
    late.now = [&] { return reads++ == 0 ? start : start + std::chrono::seconds(31); };
    auto timed_out = atspi::walk_tree(pid(), late);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind(), VeskError::Kind::InvalidArgument);
    EXPECT_NE(timed_out.error().detail().find("exceeded its bounds (0 nodes"), std::string::npos)
        << timed_out.error().detail();
}

}  // namespace
