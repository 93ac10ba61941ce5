// The D-Bus layer on a real accessibility bus: a private session bus whose
// launcher starts the accessibility bus, and the GTK fixture registered on
// it, reached both through the bus and over its peer-to-peer connection.
#include <gtest/gtest.h>

#include "core/src/dbus.hpp"
#include "testing/session_bus.hpp"
#include "testing/x_server.hpp"

namespace {

namespace dbus = vesk_core::dbus;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

TEST(AccessibilityBus, FixtureRegistersAndAnswersOverBusAndPeer) {
    auto x = vesk_testing::XServer::start();
    auto session = vesk_testing::SessionBus::start();
    EXPECT_EQ(session->status_property("IsEnabled"), false);
    session->enable_accessibility();
    EXPECT_EQ(session->status_property("IsEnabled"), true);
    EXPECT_EQ(session->status_property("ScreenReaderEnabled"), true);

    auto app = vesk_testing::FixtureApp::start(x->display(), *session);
    const std::string address = session->accessibility_address();
    auto a11y = dbus::Bus::at_address(address);
    ASSERT_TRUE(a11y) << a11y.error().text();

    // The registry lists the fixture; find its bus name.
    auto children = a11y->call_method("org.a11y.atspi.Registry", kRootPath, kAccessible, "GetChildren");
    ASSERT_TRUE(children) << children.error().text();
    auto refs = children->read_name_paths();
    ASSERT_TRUE(refs) << refs.error().text();
    std::string name;
    for (const auto& ref : *refs) {
        auto pid = a11y->call_method("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetConnectionUnixProcessID", ref.name);
        if (pid && *pid->read_u32() == static_cast<std::uint32_t>(app->pid())) name = ref.name;
    }
    ASSERT_FALSE(name.empty());

    auto peer_address = a11y->call_method(name, kRootPath, "org.a11y.atspi.Application", "GetApplicationBusAddress");
    ASSERT_TRUE(peer_address) << peer_address.error().text();
    auto peer = dbus::Bus::peer(*peer_address->read_string());
    ASSERT_TRUE(peer) << peer.error().text();
    EXPECT_TRUE(peer->is_peer());

    // The same answers over either connection: the root is an application
    // (role 75) whose one child is the window "Vesk Fixture".
    for (const dbus::Bus* bus : {&*a11y, &*peer}) {
        auto role = bus->call_method(name, kRootPath, kAccessible, "GetRole");
        ASSERT_TRUE(role) << role.error().text();
        EXPECT_EQ(*role->read_u32(), 75u);
        auto kids = bus->call_method(name, kRootPath, kAccessible, "GetChildren");
        ASSERT_TRUE(kids) << kids.error().text();
        auto window = kids->read_name_paths();
        ASSERT_TRUE(window && window->size() == 1u);
        auto title = bus->get_property(name, window->front().path, kAccessible, "Name");
        ASSERT_TRUE(title) << title.error().text();
        EXPECT_EQ(*title->read_variant("s", &dbus::Message::read_string), "Vesk Fixture");
        auto extents = bus->call_method(name, window->front().path, "org.a11y.atspi.Component", "GetExtents",
                                        std::uint32_t{0});
        ASSERT_TRUE(extents) << extents.error().text();
        auto rect = extents->read_rect();
        ASSERT_TRUE(rect) << rect.error().text();
        EXPECT_EQ(rect->x, 40);
        EXPECT_EQ(rect->y, 30);
    }

    // Everything the bus started goes with it.
    const auto started = session->processes();
    EXPECT_GE(started.size(), 3u);  // the bus, the launcher, the accessibility bus (and registry)
    app.reset();
    session.reset();
    for (pid_t pid : started)
        EXPECT_FALSE(vesk_testing::process_running(pid))
            << pid << " " << vesk_testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

}  // namespace
