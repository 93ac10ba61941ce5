#include "core/src/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vesk_core {

std::optional<std::string> read_whole_file(const std::string& path, std::size_t max_bytes) {
    // A device is not even opened (opening some has effects of its own);
    // what was swapped in after this look is caught by the fstat below, and
    // O_NONBLOCK keeps the open from waiting for the writer of a FIFO.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        static_cast<std::uint64_t>(opened.st_size) > max_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::string> content(std::in_place);
    content->reserve(static_cast<std::size_t>(opened.st_size));
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || static_cast<std::size_t>(n) > max_bytes - content->size()) {
            content.reset();  // a read error, or longer than allowed
            break;
        }
        if (n == 0) break;
        content->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace vesk_core
