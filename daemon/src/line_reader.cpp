#include "daemon/src/line_reader.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/src/spawn.hpp"
#include "core/src/utf8.hpp"

namespace vesk_daemon::server {

vesk_core::Result<bool> LineReader::read_line(std::string& line) {
    using vesk_core::VeskError;
    line.clear();
    while (true) {
        if (start_ == end_) {
            ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0) {
                if (errno == EINTR) continue;
                return VeskError::invalid_argument("read failed: " + vesk_core::os_error_text(errno));
            }
            start_ = 0;
            end_ = static_cast<std::size_t>(n);
            if (n == 0) break;  // end of input
        }
        const char* begin = buffer_ + start_;
        const void* nl = std::memchr(begin, '\n', end_ - start_);
        std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) + 1 : end_ - start_;
        if (line.size() + take > max_line_) return VeskError::invalid_argument("read failed: line too long");
        line.append(begin, take);
        start_ += take;
        if (nl) break;
    }
    if (!vesk_core::utf8::is_valid(line)) return VeskError::invalid_argument("read failed: stream did not contain valid UTF-8");
    return !line.empty();
}

}  // namespace vesk_daemon::server
