#include "daemon/src/pid_file.hpp"

#include <unistd.h>

#include <cstdint>
#include <limits>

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

}  // namespace vesk_daemon
