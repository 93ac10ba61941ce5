// Whole-file reads and writes through close-on-exec descriptors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_daemon {

// The daemon's own files (pid files) hold a few bytes.
inline constexpr std::size_t kSmallFileBytes = 64 * 1024;

// The whole content of a regular file of at most `max_bytes` bytes; none
// when it cannot be opened or read, is no regular file (a FIFO, a device)
// or is longer (see vesk_core::read_whole_file).
std::optional<std::string> read_whole_file(const std::string& path, std::size_t max_bytes = kSmallFileBytes);

// Creates or truncates the file and writes `content`; false on any failure.
bool write_whole_file(const std::string& path, std::string_view content);

}  // namespace vesk_daemon
