#include "daemon/src/pid_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "core/src/utf8.hpp"

namespace vesk_daemon {

std::optional<pid_t> parse_pid_text(std::string_view text) {
    if (!vesk_core::utf8::is_valid(text)) return std::nullopt;
    text = vesk_core::utf8::trim_white_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    return static_cast<pid_t>(value);
}

namespace {

// Far more than any pid file holds.
constexpr std::size_t kPidFileMaxBytes = 4096;

// A file that a daemon of this user made: regular, this user's, and with no
// second name (a link to a file elsewhere would be written through). A
// count of 0 is a file removed under its opener; the caller sees that.
bool own_pid_file(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink <= 1;
}

// The pid that the open pid file names, read from its start.
std::optional<pid_t> pid_in_file(int fd) {
    std::string text;
    char buf[512];
    while (text.size() <= kPidFileMaxBytes) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return parse_pid_text(text);
        text.append(buf, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// The pid that the locking daemon writes right after taking the lock: read
// for up to a second, so a daemon caught between the two is still named.
std::optional<pid_t> holder_pid(int fd) {
    for (int i = 0; i < 50; ++i) {
        if (auto pid = pid_in_file(fd)) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace

std::optional<pid_t> read_own_pid_file(const std::string& path) {
    // Non-blocking, so that a FIFO at the path cannot hold the open up.
    vesk_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || !own_pid_file(fd.get())) return std::nullopt;
    return pid_in_file(fd.get());
}

void remove_pid_file_if_ours(const std::string& path, pid_t pid) {
    if (read_own_pid_file(path) == pid) ::unlink(path.c_str());
}

PidFileLock lock_pid_file(const std::string& path) {
    PidFileLock lock;
    for (int attempt = 0; attempt < 100; ++attempt) {
        lock.created = true;
        vesk_core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) {
            lock.created = false;
            fd.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            if (!fd && errno == ENOENT) continue;  // removed in between
        }
        if (!fd || !own_pid_file(fd.get())) {
            lock.created = false;
            return lock;
        }
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) {
                lock.busy = true;
                lock.created = false;
                lock.holder = holder_pid(fd.get());
            }
            return lock;
        }
        // A daemon that stopped removes its file while it still holds the
        // lock: a lock taken on that removed file guards nothing.
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock.fd = std::move(fd);
            return lock;
        }
    }
    return lock;
}

bool write_locked_pid(int fd, pid_t pid) {
    const std::string text = std::to_string(pid);
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) return false;
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace vesk_daemon
