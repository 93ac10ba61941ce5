#include "daemon/src/handlers/image_result.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/src/spawn.hpp"
#include "daemon/src/protocol/json_text.hpp"

namespace vesk_daemon::handlers {

std::string encode_png(std::span<const std::uint8_t> bytes) {
    std::string out;
    protocol::append_base64(out, bytes);
    return out;
}

vesk_core::Result<std::size_t> save_png(std::string_view path, std::span<const std::uint8_t> png) {
    std::string p(path);
    auto fail = [&](int err) {
        return vesk_core::VeskError::invalid_argument("cannot write " + p + ": " + vesk_core::os_error_text(err));
    };
    // A NUL byte would silently cut the path short: refuse it.
    if (p.find('\0') != std::string::npos) return fail(EINVAL);
    // Without blocking: a FIFO that nobody reads would hold the call (and
    // its connection) for ever. Only a regular file is written, and it is
    // emptied only once it is known to be one.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    struct stat st {};
    int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (err == 0 && ftruncate(fd, 0) != 0) err = errno;
    if (err != 0) {
        close(fd);
        return fail(err);
    }
    std::size_t off = 0;
    while (off < png.size()) {
        ssize_t n = write(fd, png.data() + off, png.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            close(fd);
            return fail(err);
        }
        off += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) return fail(errno);
    return png.size();
}

nlohmann::json image_result(std::vector<std::uint8_t> png) {
    return {{"data", nlohmann::json::binary(std::move(png))}, {"mimeType", "image/png"}};
}

vesk_core::Result<nlohmann::json> image_or_saved(std::vector<std::uint8_t> png,
                                                 const std::optional<std::string>& save_to) {
    if (!save_to) return image_result(std::move(png));
    auto written = save_png(*save_to, png);
    if (!written) return written.take_error();
    return nlohmann::json{{"bytes", *written}, {"saved_to", *save_to}};
}

}  // namespace vesk_daemon::handlers
