#include "daemon/src/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/src/file_read.hpp"
#include "daemon/src/unique_fd.hpp"

namespace vesk_daemon {

std::optional<std::string> read_whole_file(const std::string& path, std::size_t max_bytes) {
    return vesk_core::read_whole_file(path, max_bytes);
}

bool write_whole_file(const std::string& path, std::string_view content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return false;
    while (!content.empty()) {
        ssize_t n = ::write(fd.get(), content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace vesk_daemon
