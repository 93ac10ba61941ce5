#include "daemon/src/vnc.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "testing/wait.hpp"
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/tests/port_block.hpp"
#include "testing/temp_dir.hpp"
#include "testing/vnc_auth.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_testing::eventually;

using namespace std::chrono_literals;
using vesk_daemon::vnc::VncRegistry;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&&) = delete;
};

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, ip, &addr.sin_addr);
    return addr;
}

// A socket of ours holding 127.0.0.1:port (listening unless `listening` is false).
Fd occupy(std::uint16_t port, bool listening = true) {
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto addr = address("127.0.0.1", port);
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "cannot bind " << port;
    if (listening) listen(s.fd, 4);
    return s;
}

using vesk_daemon::test_support::free_port_block;
using vesk_daemon::test_support::PortBlock;
using vesk_daemon::test_support::port_free_now;

int connect_to(const char* ip, std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = address(ip, port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    int err = errno;
    close(fd);
    errno = err;
    return -1;
}

struct ServerInit {
    std::string version;
    bool authenticated = false;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// Connects once the VNC server listens and goes through the RFB 3.8
// handshake up to the ServerInit message. The server must offer the VNC
// authentication and not the security type None; the password is the one
// of `password_file`, or `password` when given. The connection is returned
// open in `keep` when given.
ServerInit rfb_handshake(std::uint16_t port, const std::string& password_file, int* keep = nullptr,
                         std::optional<std::string> password = std::nullopt) {
    ServerInit init;
    const int fd = vesk_testing::connect_loopback(port);
    if (fd < 0) {
        ADD_FAILURE() << "nothing listens on " << port;
        return init;
    }
    Fd conn(fd);
    char version[12];
    if (!vesk_testing::read_exact(fd, version, sizeof version)) return init;
    init.version.assign(version, sizeof version);
    if (write(fd, "RFB 003.008\n", 12) != 12) return init;
    std::uint8_t count = 0;
    if (!vesk_testing::read_exact(fd, &count, 1) || count == 0) return init;
    std::vector<std::uint8_t> types(count);
    if (!vesk_testing::read_exact(fd, types.data(), count)) return init;
    EXPECT_EQ(std::find(types.begin(), types.end(), 1), types.end()) << "security type None offered";
    EXPECT_NE(std::find(types.begin(), types.end(), 2), types.end()) << "no VNC authentication";
    if (!password) password = vesk_testing::read_vnc_password(password_file);
    if (!password) {
        ADD_FAILURE() << "no password in " << password_file;
        return init;
    }
    std::uint8_t vnc_auth = 2, shared = 1;
    std::array<std::uint8_t, 16> challenge{};
    if (write(fd, &vnc_auth, 1) != 1 || !vesk_testing::read_exact(fd, challenge.data(), challenge.size())) return init;
    auto response = vesk_testing::vnc_auth_response(*password, challenge);
    std::uint32_t result = 1;
    if (write(fd, response.data(), response.size()) != 16 || !vesk_testing::read_exact(fd, &result, 4)) return init;
    init.authenticated = result == 0;
    if (!init.authenticated) return init;
    if (write(fd, &shared, 1) != 1) return init;
    std::uint8_t head[24];
    if (!vesk_testing::read_exact(fd, head, sizeof head)) return init;
    init.width = static_cast<std::uint16_t>(head[0] << 8 | head[1]);
    init.height = static_cast<std::uint16_t>(head[2] << 8 | head[3]);
    if (keep) {
        *keep = conn.fd;
        conn.fd = -1;
    }
    return init;
}

std::string password_of(const VncRegistry& registry, const vesk_testing::XServer& server) {
    return registry.password_file_of(server.display()).value_or("");
}

// The x11vnc children of this test process serving `port`.
std::vector<int> x11vnc_children(std::uint16_t port) {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = std::stoi(name);
        if (!vesk_testing::process_running(pid)) continue;
        std::string stat = vesk_testing::read_file("/proc/" + name + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        std::string cmd = vesk_testing::read_file("/proc/" + name + "/cmdline");
        if (ppid == getpid() && cmd.rfind(std::string("x11vnc\0", 7), 0) == 0 &&
            cmd.find(std::string("-rfbport\0", 9) + std::to_string(port) + '\0') != std::string::npos)
            pids.push_back(pid);
    }
    return pids;
}

// Local addresses of the TCP sockets on local `port` in `state` (hex, as
// /proc/net shows it: "0A" listening, "06" TIME_WAIT).
std::vector<std::string> tcp_sockets(std::uint16_t port, const std::string& wanted) {
    std::vector<std::string> found;
    char port_hex[8];
    snprintf(port_hex, sizeof port_hex, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(vesk_testing::read_file(table));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            auto colon = local.find(':');
            if (state == wanted && colon != std::string::npos && local.substr(colon + 1) == port_hex)
                found.push_back(local.substr(0, colon));
        }
    }
    return found;
}

class VncTest : public ::testing::Test {
protected:
    void SetUp() override {
        vesk_testing::require_program("x11vnc");
        server_ = vesk_testing::XServer::start();
    }
    std::unique_ptr<vesk_testing::XServer> server_;
};

// A real VNC server for the display, on the default range, reachable over
// loopback only, and one server per display name.
TEST_F(VncTest, ServesTheDisplayOnLoopbackOnly) {
    VncRegistry registry;
    ::testing::internal::CaptureStderr();
    auto port = registry.start(server_->display());
    std::string first_line = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(port.ok()) << port.error().text();
    EXPECT_GE(*port, 5901);
    EXPECT_LE(*port, 5999);
    EXPECT_EQ(first_line, "[vnc] spawning x11vnc -display " + server_->display() + " -rfbport " +
                              std::to_string(*port) + "\n");

    // Only a viewer that knows the password, kept in a file that only the
    // daemon's user can read, gets in.
    const std::string password_file = registry.password_file_of(server_->display()).value_or("");
    struct stat st {};
    ASSERT_EQ(stat(password_file.c_str(), &st), 0) << password_file;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(std::filesystem::path(password_file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto password = vesk_testing::read_vnc_password(password_file);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->size(), 8u);
    ServerInit refused = rfb_handshake(*port, password_file, nullptr, std::string("guessed!"));
    EXPECT_FALSE(refused.authenticated);
    ServerInit init = rfb_handshake(*port, password_file);
    EXPECT_EQ(init.version, "RFB 003.008\n");
    EXPECT_TRUE(init.authenticated);
    EXPECT_EQ(init.width, 1280);
    EXPECT_EQ(init.height, 800);

    // A server bound to every interface would answer on 127.0.0.2 as well.
    EXPECT_EQ(connect_to("127.0.0.2", *port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    auto listeners = tcp_sockets(*port, "0A");
    EXPECT_FALSE(listeners.empty());
    for (const auto& local : listeners)
        EXPECT_TRUE(local == "0100007F" || local == "00000000000000000000000001000000") << local;

    ::testing::internal::CaptureStderr();
    auto again = registry.start(server_->display());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *port);
    EXPECT_EQ(x11vnc_children(*port).size(), 1u);

    registry.stop(server_->display());
    EXPECT_TRUE(x11vnc_children(*port).empty());
    EXPECT_FALSE(registry.port_of(server_->display()));
    EXPECT_FALSE(std::filesystem::exists(password_file));
    registry.stop(server_->display());  // unknown by now: nothing happens
}

// Ports are taken in ascending order, a port held by another program is
// skipped, and a stopped server's port is given out again, even while the
// connection of a viewer that was just cut lingers in TIME_WAIT.
TEST_F(VncTest, PortsAreChosenInOrderAndReused) {
    PortBlock block = free_port_block(4);
    const std::uint16_t base = block.base;
    ASSERT_NE(base, 0);
    VncRegistry registry(base, static_cast<std::uint16_t>(base + 3));
    auto other = vesk_testing::XServer::start();
    Fd held = occupy(base);

    auto first = registry.start(server_->display());
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(*first, base + 1);
    auto second = registry.start(other->display());
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(*second, base + 2);

    int viewer = -1;
    EXPECT_EQ(rfb_handshake(*first, password_of(registry, *server_), &viewer).width, 1280);
    ASSERT_GE(viewer, 0);
    // The server side closes first; the viewer reads to the end and closes
    // too, which leaves the server's side of the connection in TIME_WAIT.
    registry.stop(server_->display());
    char sink[4096];
    while (read(viewer, sink, sizeof sink) > 0) {
    }
    close(viewer);
    EXPECT_TRUE(eventually([&] { return !tcp_sockets(*first, "06").empty(); }));
    auto reused = registry.start(server_->display());
    ASSERT_TRUE(reused.ok());
    EXPECT_EQ(*reused, base + 1);
    EXPECT_TRUE(rfb_handshake(*reused, password_of(registry, *server_)).authenticated);

    auto pids = x11vnc_children(*reused);
    auto other_pids = x11vnc_children(*second);
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(other_pids.size(), 1u);
    registry.stop_all();
    EXPECT_FALSE(vesk_testing::process_running(pids[0]));
    EXPECT_FALSE(vesk_testing::process_running(other_pids[0]));
    EXPECT_FALSE(registry.port_of(other->display()));
    EXPECT_TRUE(port_free_now(*second));
}

// Two registries stand for two daemons on one machine. Neither waits for its
// x11vnc to listen, so the second start comes before the first server has
// bound its port: the second registry must still not choose that port, or
// its x11vnc finds it taken and exits. Each port serves its own display,
// and a stopped server's port is free for the other registry.
TEST_F(VncTest, RegistriesOfOneMachineNeverShareAPort) {
    PortBlock block = free_port_block(2);
    const std::uint16_t base = block.base;
    ASSERT_NE(base, 0);
    const auto last = static_cast<std::uint16_t>(base + 1);
    VncRegistry one(base, last);
    VncRegistry two(base, last);
    vesk_testing::XServerOptions small;
    small.width = 640;
    small.height = 480;
    auto other = vesk_testing::XServer::start(small);

    auto first = one.start(server_->display());
    ASSERT_TRUE(first.ok()) << first.error().text();
    auto second = two.start(other->display());
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(*first, base);
    EXPECT_EQ(*second, base + 1);
    EXPECT_EQ(rfb_handshake(*first, password_of(one, *server_)).width, 1280);
    EXPECT_EQ(rfb_handshake(*second, password_of(two, *other)).width, 640);
    EXPECT_EQ(x11vnc_children(*first).size(), 1u);
    EXPECT_EQ(x11vnc_children(*second).size(), 1u);

    one.stop(server_->display());
    auto moved = two.start(server_->display());
    ASSERT_TRUE(moved.ok()) << moved.error().text();
    EXPECT_EQ(*moved, base);
    EXPECT_EQ(rfb_handshake(*moved, password_of(two, *server_)).width, 1280);
    two.stop_all();
}

TEST_F(VncTest, FailuresRecordNothing) {
    PortBlock block = free_port_block(2);
    const std::uint16_t base = block.base;
    ASSERT_NE(base, 0);
    VncRegistry registry(base, static_cast<std::uint16_t>(base + 1));
    {
        Fd listening = occupy(base);
        Fd bound_only = occupy(static_cast<std::uint16_t>(base + 1), false);
        auto port = registry.start(server_->display());
        ASSERT_FALSE(port.ok());
        EXPECT_EQ(port.error().text(), "invalid argument: no free RFB port in " + std::to_string(base) + "-" +
                                           std::to_string(base + 1));
    }

    vesk_testing::TempDir empty;
    std::string path = std::getenv("PATH");
    setenv("PATH", empty.path().c_str(), 1);
    ::testing::internal::CaptureStderr();
    auto port = registry.start(server_->display());
    std::string line = ::testing::internal::GetCapturedStderr();
    setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error().kind(), vesk_core::VeskError::Kind::SpawnFailed);
    EXPECT_EQ(line, "[vnc] spawning x11vnc -display " + server_->display() + " -rfbport " + std::to_string(base) +
                        "\n");
    EXPECT_FALSE(registry.port_of(server_->display()));
}

}  // namespace
