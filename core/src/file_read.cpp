#include "core/src/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesk_core {

std::optional<std::string> read_whole_file(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content(std::in_place);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            content.reset();
            break;
        }
        if (n == 0) break;
        content->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace vesk_core
