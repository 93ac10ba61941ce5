// The switch-on against the real accessibility bus launcher on a private
// session bus, watched by a bus monitor that records every property call.
#include "state/src/a11y_advertise.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/src/dbus.hpp"
#include "testing/session_bus.hpp"

namespace {

using vesk_core::VeskError;
namespace dbus = vesk_core::dbus;

// A monitor of the bus: the property calls it has seen, as "Get NAME" or
// "Set NAME".
class Monitor {
public:
    explicit Monitor(const std::string& address) : bus_(open(address)) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus.Monitoring", "BecomeMonitor", &error, nullptr, "asu",
                                         2, "type='method_call',interface='org.freedesktop.DBus.Properties'",
                                         "type='method_call',member='Ping'", 0u);
        EXPECT_GE(r, 0) << (error.message ? error.message : "");
        sd_bus_error_free(&error);
        EXPECT_GE(sd_bus_add_filter(bus_.get(), nullptr, &Monitor::seen, this), 0);
    }

    // The property calls made before now: a ping is sent after them and
    // everything up to it is collected.
    std::vector<std::string> calls(const std::string& address) {
        auto other = dbus::Bus::at_address(address);
        EXPECT_TRUE(other);
        EXPECT_TRUE(other->call_method("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
                                       "Ping"));
        pinged_ = false;
        EXPECT_TRUE(bus_.process_until([&] { return pinged_; }));
        return std::exchange(calls_, {});
    }

private:
    static dbus::Bus open(const std::string& address) {
        auto bus = dbus::Bus::at_address(address);
        if (!bus) throw std::runtime_error(bus.error().text());
        return std::move(*bus);
    }
    static int seen(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Monitor*>(userdata);
        const char* member = sd_bus_message_get_member(m);
        std::uint8_t type = 0;
        if (!member || sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 1;
        if (std::string(member) == "Ping") {
            self->pinged_ = true;
        } else {
            const char* interface = nullptr;
            const char* property = nullptr;
            if (sd_bus_message_read(m, "ss", &interface, &property) >= 0)
                self->calls_.push_back(std::string(member) + " " + property);
        }
        return 1;  // a monitor must never answer
    }

    dbus::Bus bus_;
    std::vector<std::string> calls_;
    bool pinged_ = false;
};

void set_status(const std::string& address, const char* property, bool value) {
    auto bus = dbus::Bus::at_address(address);
    ASSERT_TRUE(bus);
    ASSERT_TRUE(bus->set_property("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", property, value));
}

TEST(AdvertiseBlocking, WritesOnlyWhatIsNotTrueAlready) {
    struct Case {
        const char* what;
        bool screen_reader, enabled;
        std::vector<std::string> calls;
    };
    // The launcher turns IsEnabled on by itself when the screen reader is
    // switched on: it then reads true and is left alone.
    const Case cases[] = {
        {"both false", false, false, {"Get ScreenReaderEnabled", "Set ScreenReaderEnabled", "Get IsEnabled"}},
        {"only IsEnabled", false, true, {"Get ScreenReaderEnabled", "Set ScreenReaderEnabled", "Get IsEnabled"}},
        {"both true", true, true, {"Get ScreenReaderEnabled", "Get IsEnabled"}},
        {"only the screen reader", true, false, {"Get ScreenReaderEnabled", "Get IsEnabled", "Set IsEnabled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = vesk_testing::SessionBus::start();
        session->use_in_this_process();
        set_status(session->address(), "ScreenReaderEnabled", c.screen_reader);
        set_status(session->address(), "IsEnabled", c.enabled);
        Monitor monitor(session->address());
        auto result = vesk_state::advertise_blocking();
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(monitor.calls(session->address()), c.calls);
        EXPECT_EQ(session->status_property("ScreenReaderEnabled"), true);
        EXPECT_EQ(session->status_property("IsEnabled"), true);
    }
}

TEST(AdvertiseBlocking, AFailedWriteEndsTheWork) {
    // A session bus without the launcher: the read fails, the write fails
    // with the bus's text, and IsEnabled is never asked.
    auto session = vesk_testing::SessionBus::start({.services = false});
    session->use_in_this_process();
    Monitor monitor(session->address());
    auto result = vesk_state::advertise_blocking();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), VeskError::Kind::SpawnFailed);
    EXPECT_NE(result.error().detail().find("org.a11y.Bus"), std::string::npos) << result.error().detail();
    EXPECT_EQ(monitor.calls(session->address()),
              (std::vector<std::string>{"Get ScreenReaderEnabled", "Set ScreenReaderEnabled"}));
}

TEST(AdvertiseBlocking, NoSessionBus) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    auto result = vesk_state::advertise_blocking();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), VeskError::Kind::SpawnFailed);
    EXPECT_FALSE(result.error().detail().empty());
}

std::string thread_name() {
    std::ifstream in("/proc/thread-self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(AdvertiseThread, NamedThreadWhoseOutcomeIsReturned) {
    std::string name;
    auto ok = vesk_state::run_on_advertise_thread([&] {
        name = thread_name();
        return vesk_core::ok();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(name, "vesk-a11y-adver");
    EXPECT_NE(name, thread_name());

    auto failed = vesk_state::run_on_advertise_thread([] { return vesk_core::Status(VeskError::spawn_failed("x")); });
    EXPECT_EQ(failed.error(), VeskError::spawn_failed("x"));

    auto thrown = vesk_state::run_on_advertise_thread([]() -> vesk_core::Status { throw std::runtime_error("boom"); });
    EXPECT_EQ(thrown.error().text(), "process spawn failed: a11y advertise thread panicked");
}

}  // namespace
