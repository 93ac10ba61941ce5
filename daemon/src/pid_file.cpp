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

#include "daemon/src/file_io.hpp"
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

bool write_pid_file(const std::string& path, pid_t pid) { return write_whole_file(path, std::to_string(pid)); }

void remove_pid_file_if_ours(const std::string& path, pid_t pid) {
    auto text = read_whole_file(path);
    if (text && parse_pid_text(*text) == pid) ::unlink(path.c_str());
}

namespace {

// The pid that the locking daemon writes right after taking the lock: read
// for up to a second, so a daemon caught between the two is still named.
std::optional<pid_t> holder_pid(const std::string& path) {
    for (int i = 0; i < 50; ++i) {
        if (auto text = read_whole_file(path))
            if (auto pid = parse_pid_text(*text)) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace

PidFileLock lock_pid_file(const std::string& path) {
    PidFileLock lock;
    for (int attempt = 0; attempt < 100; ++attempt) {
        lock.created = true;
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) {
            lock.created = false;
            fd.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            if (!fd && errno == ENOENT) continue;  // removed in between
        }
        if (!fd) return lock;
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) {
                lock.busy = true;
                lock.created = false;
                lock.holder = holder_pid(path);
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
