#include "runtime/src/server_watch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vesk_runtime::xserver::ServerWatch;

constexpr const char* kSocketDir = "/tmp/.X11-unix";

// Stand-ins for the sockets of displays that no server uses: plain files
// in the socket directory, removed at the end (unless a server replaced
// one with its socket meanwhile).
class SocketFiles {
public:
    SocketFiles() {
        ::mkdir(kSocketDir, 01777);
        // Above the numbers that test X servers and created displays take.
        next_ = 65100 + static_cast<int>(getpid() % 100) * 4;
    }
    ~SocketFiles() {
        for (const auto& path : made_) {
            struct stat st{};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
        }
        for (const auto& path : sockets_) ::unlink(path.c_str());
        for (const auto& path : locks_) ::unlink(path.c_str());
    }

    // A display number that no server uses, claimed for this test with an
    // X lock file naming this process, as a server's would: tests running
    // at the same time (these among them) leave it alone.
    std::string unused_display() {
        for (;; ++next_) {
            const std::string n = std::to_string(next_);
            if (std::filesystem::exists(std::string(kSocketDir) + "/X" + n)) continue;
            const std::string lock = "/tmp/.X" + n + "-lock";
            const int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
            if (fd < 0) continue;
            char text[16];
            const int size = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, text, static_cast<std::size_t>(size)) == size;
            ::close(fd);
            locks_.push_back(lock);
            if (!written) continue;
            return ":" + std::to_string(next_++);
        }
    }

    // A Unix socket bound at the display's socket path, listened on or not;
    // its descriptor, closed with `close_socket`.
    int bind_socket(const std::string& display, bool listen) {
        const std::string path = std::string(kSocketDir) + "/X" + display.substr(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, path.size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
        if (listen) {
            EXPECT_EQ(::listen(fd, 4), 0);
        }
        sockets_.push_back(path);
        return fd;
    }

    void appear(const std::string& display) {
        const std::string path = std::string(kSocketDir) + "/X" + display.substr(1);
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
        made_.push_back(path);
    }

private:
    int next_;
    std::vector<std::string> made_;
    std::vector<std::string> sockets_;
    std::vector<std::string> locks_;
};

// Watches live side by side and follow one another (a later watch may take
// over what an earlier one used): each wakes for its own display's socket,
// and the socket of another display does not wake it.
TEST(ServerWatch, EachWatchWakesForItsOwnSocketOnly) {
    SocketFiles files;
    const std::string a = files.unused_display(), b = files.unused_display(), c = files.unused_display(),
                      other = files.unused_display();
    {
        ServerWatch watch_a(a, std::nullopt);
        ServerWatch watch_b(b, std::nullopt);
        files.appear(b);
        EXPECT_TRUE(watch_b.wait(5s));
        EXPECT_FALSE(watch_a.wait(50ms));
        files.appear(a);
        EXPECT_TRUE(watch_a.wait(5s));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("watch made after others were dropped, round " + std::to_string(round));
        const std::string mine = round == 0 ? c : files.unused_display();
        const std::string noise = round == 0 ? other : files.unused_display();
        ServerWatch watch(mine, std::nullopt);
        EXPECT_FALSE(watch.wait(20ms));
        files.appear(noise);
        EXPECT_FALSE(watch.wait(50ms));
        files.appear(mine);
        EXPECT_TRUE(watch.wait(5s));
    }
}

// Who listens on a display's socket is told by the peer credentials of a
// connection that is only queued, never accepted: the same process, another
// one, or nobody on a socket file that is only bound (or a plain file, or
// none at all).
TEST(ServerWatch, TellsWhoListensOnTheSocket) {
    using Listener = ServerWatch::Listener;
    SocketFiles files;
    const pid_t me = getpid();
    const std::string listening = files.unused_display();
    const int listening_fd = files.bind_socket(listening, true);
    const std::string bound = files.unused_display();
    const int bound_fd = files.bind_socket(bound, false);
    const std::string plain = files.unused_display();
    files.appear(plain);
    const std::string absent = files.unused_display();
    const struct {
        const char* what;
        std::string display;
        pid_t pid;
        Listener expected;
    } cases[] = {
        {"listened on by the process asked for", listening, me, Listener::Pid},
        {"listened on by another process", listening, me + 1, Listener::OtherPid},
        {"bound, nobody listens", bound, me, Listener::Bound},
        {"a plain file", plain, me, Listener::Bound},
        {"no socket", absent, me, Listener::Unknown},
        {"not a local display", "localhost:1", me, Listener::Unknown},
    };
    for (const auto& c : cases) {
        ServerWatch watch(c.display, std::nullopt);
        EXPECT_EQ(watch.listener(c.pid), c.expected) << c.what;
    }
    ::close(listening_fd);
    ::close(bound_fd);
}

}  // namespace
