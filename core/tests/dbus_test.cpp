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
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <optional>
#include <systemd/sd-id128.h>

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
    // A refusal is an answer.
    EXPECT_FALSE(owner.error().is_no_reply());

    // A string with U+0000 would reach the peer cut short: refused.
    auto cut = bus->call_method(kBus, kBusPath, kBus, "GetNameOwner", std::string("org.x\0.y", 9));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), VeskError::invalid_argument("a D-Bus string cannot hold U+0000"));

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
    // One pair at a time, stopping early.
    auto one_by_one = build([](sd_bus_message* m) { sd_bus_message_append(m, "a(so)", 3, ":1.1", "/a", ":1.2", "/b", ":1.3", "/c"); });
    std::vector<std::string> seen;
    ASSERT_TRUE(one_by_one.read_name_paths([&](std::string_view name, std::string_view path) {
        seen.push_back(std::string(name) + std::string(path));
        return seen.size() < 2;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{":1.1/a", ":1.2/b"}));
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
    EXPECT_TRUE(reply.error().is_no_reply());

    // Asynchronously, with a time-out of the caller's choosing.
    auto m = caller->method_call(unique_name(*silent), "/", "org.example.Silent", "Wait");
    ASSERT_TRUE(m);
    std::optional<VeskError> failure;
    ASSERT_TRUE(caller->call_async(*m, [&](dbus::Reply&& r) { failure = r ? VeskError::not_supported() : r.take_error(); },
                                   std::chrono::milliseconds(200)));
    ASSERT_TRUE(caller->process_until([&] { return failure.has_value(); }));
    EXPECT_TRUE(failure->is_no_reply()) << failure->text();
}

TEST(DbusAddresses, OnlyOneUnixSocketIsASingleUnixAddress) {
    struct Case {
        const char* address;
        bool single;
    };
    const Case cases[] = {
        {"unix:path=/run/user/0/at-spi/bus", true},
        {"unix:abstract=/tmp/dbus-x,guid=0123456789abcdef0123456789abcdef", true},
        {"unix:path=/tmp/a%20b", true},
        {"unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20/tmp/x", false},
        {"tcp:host=example.org,port=1234", false},
        {"unix:path=/tmp/a;tcp:host=example.org,port=1", false},
        {"unix:path=/tmp/a;unix:path=/tmp/b", false},
        {"unix:path=/tmp/a,abstract=/b", false},
        {"unix:tmpdir=/tmp", false},
        {"unix:runtime=yes", false},
        {"unix:path=", false},
        {"unix:", false},
        {"", false},
        {"nonce-tcp:host=localhost,port=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dbus::single_unix_address(c.address), c.single) << c.address;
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


// A listening socket in a directory of its own, for peers made by a test.
class PeerSocket {
public:
    // At a path in a directory of its own (`name` in it), or, with
    // `abstract`, at the abstract name `name` plus a suffix of this test's.
    explicit PeerSocket(const std::string& name = "peer", bool abstract = false) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socklen_t length = sizeof addr;
        if (abstract) {
            name_ = name + "-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
            std::memcpy(addr.sun_path + 1, name_.data(), name_.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
            address_ = "unix:abstract=" + name_;
        } else {
            std::filesystem::create_directories(dir_);
            name_ = dir_ + "/" + name;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", name_.c_str());
            std::string escaped;
            for (char c : name_) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
            address_ = "unix:path=" + escaped;
        }
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), length), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
    }
    ~PeerSocket() {
        close(fd_);
        std::filesystem::remove_all(dir_);
    }
    const std::string& address() const { return address_; }
    int fd() const { return fd_; }
    // The next connection waiting, within `limit`; -1 for none.
    int accept_within(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    std::string dir_ = ::testing::TempDir() + "vesk-dbus-peer-" + std::to_string(getpid()) + "-" +
                       std::to_string(reinterpret_cast<std::uintptr_t>(this));
    std::string name_, address_;
    int fd_ = -1;
};

// The server side of one peer connection, on a thread of its own: it
// authenticates the client and then reads nothing more until dropped. It
// gives up when no client comes, or the set-up fails, within 20 s.
class AuthenticatingPeer {
public:
    explicit AuthenticatingPeer(const PeerSocket& listener)
        : thread_([this, &listener] { serve(listener.accept_within(std::chrono::seconds(20))); }) {}
    ~AuthenticatingPeer() {
        stop_.set_value();
        thread_.join();
    }

private:
    void serve(int fd) {
        sd_bus* b = nullptr;
        sd_id128_t id{};
        sd_id128_randomize(&id);
        if (fd < 0 || sd_bus_new(&b) < 0 || sd_bus_set_fd(b, fd, fd) < 0 || sd_bus_set_server(b, 1, id) < 0 ||
            sd_bus_set_anonymous(b, 1) < 0 || sd_bus_start(b) < 0) {
            if (b) sd_bus_close_unref(b);
            return;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sd_bus_is_ready(b) == 0 && std::chrono::steady_clock::now() < give_up) {
            const int r = sd_bus_process(b, nullptr);
            if (r < 0) break;
            if (r == 0) sd_bus_wait(b, 100000);
        }
        stop_.get_future().wait();
        sd_bus_close_unref(b);
    }

    std::promise<void> stop_;
    std::thread thread_;
};

// Runs `open` on a thread of its own, left behind if it hangs, so that the
// test fails instead of waiting with it; its answer, or nothing after 20 s.
// `open` must own everything it uses.
std::optional<std::string> within_20s(std::function<std::string()> open) {
    std::packaged_task<std::string()> task(std::move(open));
    auto done = task.get_future();
    std::thread(std::move(task)).detach();
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return done.get();
}

std::string outcome(const vesk_core::Result<dbus::Bus>& bus) {
    if (bus) return "connected, served by " + (bus->peer_pid() ? std::to_string(*bus->peer_pid()) : std::string("?"));
    return std::string(bus.error().is_no_reply() ? "no reply: " : "failed: ") + bus.error().text();
}

// A peer that accepts the connection and never speaks: the set-up gives up
// at its time-out, instead of leaving the first call to wait for the
// library's own (90 s). Asked to be served by another process, the
// connection is given up before a byte is sent.
TEST(DbusPeer, APeerThatNeverAuthenticatesOrIsSomeoneElseIsGivenUp) {
    PeerSocket listener;
    const auto start = std::chrono::steady_clock::now();
    auto silent = within_20s([address = listener.address()] {
        return outcome(dbus::Bus::peer(address, std::chrono::milliseconds(300)));
    });
    ASSERT_TRUE(silent) << "the set-up waited for the silent peer";
    EXPECT_EQ(silent->rfind("no reply: ", 0), 0u) << *silent;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    auto own = within_20s([address = listener.address()] {
        return outcome(dbus::Bus::peer(address, std::chrono::milliseconds(300), getpid()));
    });
    ASSERT_TRUE(own);
    EXPECT_EQ(own->rfind("no reply: ", 0), 0u) << *own;

    for (int i = 0; i < 2; ++i) close(listener.accept_within(std::chrono::seconds(1)));
    auto other = within_20s([address = listener.address()] {
        return outcome(dbus::Bus::peer(address, std::chrono::milliseconds(300), 1));
    });
    ASSERT_TRUE(other);
    EXPECT_EQ(other->rfind("failed: ", 0), 0u) << *other;
    EXPECT_NE(other->find("served by another process"), std::string::npos) << *other;
    const int taken = listener.accept_within(std::chrono::seconds(1));
    ASSERT_GE(taken, 0);
    char byte = 0;
    EXPECT_EQ(read(taken, &byte, 1), 0) << "a byte reached a peer of another process";
    close(taken);
}

// A peer of this process at a path with an escaped blank, and at an
// abstract name: reached, set up, and known to be served by this process.
TEST(DbusPeer, APeerIsReachedAtEitherKindOfUnixAddress) {
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract" : "path");
        PeerSocket listener("peer socket", abstract);
        AuthenticatingPeer server(listener);
        auto answer = within_20s([address = listener.address()] {
            return outcome(dbus::Bus::peer(address, dbus::call_timeout, getpid()));
        });
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, "connected, served by " + std::to_string(getpid()));
    }
}

// A peer that stopped reading after its set-up: a connection with several
// megabytes still queued for it is dropped at once rather than waiting to
// send them.
TEST(DbusPeer, DroppingAConnectionToAStalledPeerDoesNotWait) {
    PeerSocket listener;
    AuthenticatingPeer server(listener);
    auto answer = within_20s([address = listener.address()] {
        auto bus = dbus::Bus::peer(address);
        if (!bus) return std::string("no connection: ") + bus.error().text();
        auto m = bus->method_call("", "/", "org.example.Stalled", "Take");
        if (!m || !m->append(std::string(8 << 20, 'x'))) return std::string("no message");
        if (!bus->call_async(*m, [](dbus::Reply&&) {})) return std::string("not queued");
        return std::string();  // the connection is dropped here
    });
    ASSERT_TRUE(answer) << "dropping the connection waited for the stalled peer";
    EXPECT_EQ(*answer, "");
}

}  // namespace
