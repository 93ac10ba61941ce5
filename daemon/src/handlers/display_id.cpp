#include "daemon/src/handlers/display_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <random>

namespace vesk_daemon::handlers {

std::string display_id_from_bytes(std::array<std::uint8_t, 16> bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = "d-";
    for (std::uint8_t b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 0x0F];
    }
    return id;
}

std::string new_display_id() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel entropy interface: the library's device is the next best.
            std::random_device device;
            for (std::size_t i = filled; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(device());
            filled = bytes.size();
        }
    }
    return display_id_from_bytes(bytes);
}

}  // namespace vesk_daemon::handlers
