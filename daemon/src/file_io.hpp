// Whole-file reads and writes through close-on-exec descriptors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk_daemon {

// The whole content of a file; none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

// Creates or truncates the file and writes `content`; false on any failure.
bool write_whole_file(const std::string& path, std::string_view content);

}  // namespace vesk_daemon
