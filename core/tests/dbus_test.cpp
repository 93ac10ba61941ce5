// The D-Bus layer against a private session bus: connections, calls,
// typed reads, errors as values, asynchronous calls and the call time-out.
#include "core/src/dbus.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <map>

#include "testing/session_bus.hpp"

namespace {

using vesk_core::VeskError;
namespace dbus = vesk_core::dbus;

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

class DbusTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = vesk_testing::SessionBus::start();
        bus_->use_in_this_process();
    }
    std::unique_ptr<vesk_testing::SessionBus> bus_;
};

std::string unique_name(const dbus::Bus& bus) {
    const char* name = nullptr;
    EXPECT_GE(sd_bus_get_unique_name(bus.get(), &name), 0);
    return name ? name : "";
}

TEST_F(DbusTest, SessionBusAnswersTypedCalls) {
    auto bus = dbus::Bus::session();
    ASSERT_TRUE(bus) << bus.error().text();
    EXPECT_FALSE(bus->is_peer());

    auto pid = bus->call_method(kBus, kBusPath, kBus, "GetConnectionUnixProcessID", unique_name(*bus));
    ASSERT_TRUE(pid) << pid.error().text();
    auto value = pid->read_u32();
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(*value, static_cast<std::uint32_t>(getpid()));

    auto names = bus->call_method(kBus, kBusPath, kBus, "ListNames");
    ASSERT_TRUE(names) << names.error().text();
    auto list = names->read_strings();
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_NE(std::find(list->begin(), list->end(), unique_name(*bus)), list->end());

    // A property through its variant.
    auto features = bus->get_property(kBus, kBusPath, kBus, "Features");
    ASSERT_TRUE(features) << features.error().text();
    auto strings = features->read_variant("as", &dbus::Message::read_strings);
    EXPECT_TRUE(strings) << strings.error().text();
}

TEST_F(DbusTest, FailuresAreValuesWithTheBusText) {
    auto bus = dbus::Bus::session();
    ASSERT_TRUE(bus) << bus.error().text();

    // An error reply carries its message.
    auto owner = bus->call_method(kBus, kBusPath, kBus, "GetNameOwner", std::string("org.example.Nobody"));
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error().kind(), VeskError::Kind::SpawnFailed);
    EXPECT_NE(owner.error().detail().find("org.example.Nobody"), std::string::npos) << owner.error().detail();

    // A read of the wrong type fails instead of misreading.
    auto id = bus->call_method(kBus, kBusPath, kBus, "GetId");
    ASSERT_TRUE(id) << id.error().text();
    auto wrong = id->read_u32();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), VeskError::Kind::SpawnFailed);
    auto right = id->read_string();
    ASSERT_TRUE(right) << right.error().text();
    EXPECT_EQ(right->size(), 32u);
    // Reading past the end fails too.
    EXPECT_FALSE(id->read_string());

    // Setting a property that cannot be set.
    auto set = bus->set_property(kBus, kBusPath, kBus, "Features", true);
    ASSERT_FALSE(set);
    EXPECT_FALSE(set.error().detail().empty());
}

TEST_F(DbusTest, ConnectionsThatCannotBeMadeFail) {
    struct Case {
        const char* what;
        std::function<vesk_core::Result<dbus::Bus>()> open;
    };
    const Case cases[] = {
        {"bus at a missing socket", [] { return dbus::Bus::at_address("unix:path=/nonexistent/vesk-bus"); }},
        {"peer at a missing socket", [] { return dbus::Bus::peer("unix:path=/nonexistent/vesk-peer"); }},
        {"malformed address", [] { return dbus::Bus::at_address("no-transport-here"); }},
    };
    for (const auto& c : cases) {
        auto bus = c.open();
        ASSERT_FALSE(bus) << c.what;
        EXPECT_EQ(bus.error().kind(), VeskError::Kind::SpawnFailed) << c.what;
        EXPECT_FALSE(bus.error().detail().empty()) << c.what;
    }

    // No session bus in the environment at all.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    auto session = dbus::Bus::session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), VeskError::Kind::SpawnFailed);
    EXPECT_NE(session.error().detail().find("session bus"), std::string::npos) << session.error().detail();
}

// Messages built locally, read back through the typed reads.
TEST_F(DbusTest, TypedReadsOfEveryReplyShape) {
    auto bus = dbus::Bus::session();
    ASSERT_TRUE(bus) << bus.error().text();
    auto build = [&](auto fill) {
        auto m = bus->method_call(kBus, kBusPath, kBus, "Test");
        EXPECT_TRUE(m);
        fill(m->get());
        EXPECT_GE(sd_bus_message_seal(m->get(), 1, 0), 0);
        EXPECT_GE(sd_bus_message_rewind(m->get(), 1), 0);
        return std::move(*m);
    };

    auto scalars = build([](sd_bus_message* m) {
        sd_bus_message_append(m, "suidb", "text", 7u, -5, -0.25, 1);
    });
    EXPECT_EQ(*scalars.read_string(), "text");
    EXPECT_EQ(*scalars.read_u32(), 7u);
    EXPECT_EQ(*scalars.read_i32(), -5);
    EXPECT_EQ(*scalars.read_double(), -0.25);
    EXPECT_EQ(*scalars.read_bool(), true);

    auto refs = build([](sd_bus_message* m) {
        sd_bus_message_append(m, "a(so)", 2, ":1.5", "/a/b", "org.x.Y", "/org/a11y/atspi/null");
        sd_bus_message_append(m, "(so)", ":1.7", "/c");
        sd_bus_message_append(m, "(iiii)", -1, 2, -3, 4);
        sd_bus_message_append(m, "au", 2, 0xffffffffu, 1u);
        sd_bus_message_append(m, "au", 0);
    });
    auto list = refs.read_name_paths();
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(*list, (std::vector<dbus::NameAndPath>{{":1.5", "/a/b"}, {"org.x.Y", "/org/a11y/atspi/null"}}));
    EXPECT_EQ(*refs.read_name_path(), (dbus::NameAndPath{":1.7", "/c"}));
    EXPECT_EQ(*refs.read_rect(), (dbus::Rect{-1, 2, -3, 4}));
    EXPECT_EQ(*refs.read_u32s(), (std::vector<std::uint32_t>{0xffffffffu, 1u}));
    EXPECT_EQ(*refs.read_u32s(), std::vector<std::uint32_t>{});
    EXPECT_FALSE(refs.read_u32s());

    auto variants = build([](sd_bus_message* m) {
        sd_bus_message_append(m, "vvv", "i", -9, "d", 50.0, "s", "x");
    });
    EXPECT_EQ(*variants.read_variant("i", &dbus::Message::read_i32), -9);
    // A variant of another type than asked for is an error.
    EXPECT_FALSE(variants.read_variant("s", &dbus::Message::read_string));
}

TEST_F(DbusTest, ManyAsynchronousCallsAnswerEachTheirOwn) {
    auto bus = dbus::Bus::session();
    ASSERT_TRUE(bus) << bus.error().text();
    // Names that exist and names that do not, mixed: each handler gets the
    // answer to its own call.
    const std::string self = unique_name(*bus);
    std::map<int, std::string> answers;
    int outstanding = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string name = i % 3 == 0 ? "org.example.Missing" + std::to_string(i) : self;
        auto m = bus->method_call(kBus, kBusPath, kBus, "GetNameOwner");
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->append(name));
        ++outstanding;
        ASSERT_TRUE(bus->call_async(*m, [&, i](dbus::Reply&& reply) {
            --outstanding;
            if (!reply) answers[i] = "error " + reply.error().detail();
            else answers[i] = *reply->read_string();
        }));
    }
    ASSERT_TRUE(bus->process_until([&] { return outstanding == 0; }));
    ASSERT_EQ(answers.size(), 200u);
    for (const auto& [i, answer] : answers) {
        if (i % 3 == 0)
            EXPECT_NE(answer.find("org.example.Missing" + std::to_string(i)), std::string::npos) << answer;
        else
            EXPECT_EQ(answer, self);
    }
}

// A peer that never answers holds a call only for the layer's own time-out.
TEST_F(DbusTest, AnUnansweredCallEndsWithAnError) {
    auto caller = dbus::Bus::session();
    auto silent = dbus::Bus::session();
    ASSERT_TRUE(caller && silent);
    auto reply = caller->call_method(unique_name(*silent), "/", "org.example.Silent", "Wait");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), VeskError::Kind::SpawnFailed);
    EXPECT_NE(reply.error().detail().find("imed out"), std::string::npos) << reply.error().detail();
}

TEST(DbusNames, ValidBusNames) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {":1.0", true},           {":1.42", true},   {"org.a11y.atspi.Registry", true}, {"a.b", true},
        {"a-b.c_d", true},        {"", false},       {":", false},                       {"org", false},
        {"org..x", false},        {".org.x", false}, {"org.x.", false},                 {"org.1x", false},
        {":1.2x.3", true},        {"org.x/y", false}, {"org.é.x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dbus::valid_bus_name(c.name), c.valid) << c.name;
    EXPECT_FALSE(dbus::valid_bus_name(std::string(254, 'a') + ".b"));
}

}  // namespace

// A peer that stopped reading: a connection with several megabytes still
// queued for it is dropped at once rather than waiting to send them.
TEST(DbusPeer, DroppingAConnectionToAStalledPeerDoesNotWait) {
    const std::string dir = ::testing::TempDir() + "vesk-dbus-stall-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/peer";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);  // connections wait in the backlog, never read

    // On a thread of its own, left behind if it hangs, so that the test
    // fails instead of waiting with it.
    std::packaged_task<std::string()> task([path] {
        auto bus = dbus::Bus::peer("unix:path=" + path);
        if (!bus) return std::string("no connection: ") + bus.error().text();
        auto m = bus->method_call("", "/", "org.example.Stalled", "Take");
        if (!m || !m->append(std::string(8 << 20, 'x'))) return std::string("no message");
        if (!bus->call_async(*m, [](dbus::Reply&&) {})) return std::string("not queued");
        return std::string();  // the connection is dropped here
    });
    auto dropped = task.get_future();
    std::thread(std::move(task)).detach();
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "dropping the connection waited for the stalled peer";
    EXPECT_EQ(dropped.get(), "");
    close(listener);
    std::filesystem::remove_all(dir);
}
