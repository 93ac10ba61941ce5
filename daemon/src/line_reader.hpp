// Reading a connection line by line through one 8192-byte buffer.
#pragma once

#include <cstddef>
#include <string>

#include "core/src/error.hpp"

namespace vesk_daemon::server {

class LineReader {
public:
    static constexpr std::size_t kBufferSize = 8192;
    // The longest line accepted, line feed included.
    static constexpr std::size_t kMaxLine = std::size_t{64} << 20;

    explicit LineReader(int fd, std::size_t max_line = kMaxLine) : fd_(fd), max_line_(max_line) {}

    // Replaces `line` with the bytes up to and including the next line feed,
    // or up to end of input. True with a line; false at end of input (with
    // `line` empty). InvalidArgument "read failed: " followed by the
    // system's text, "stream did not contain valid UTF-8" or "line too
    // long" (a line beyond the limit; the connection cannot go on).
    vesk_core::Result<bool> read_line(std::string& line);

private:
    int fd_;
    std::size_t max_line_;
    char buffer_[kBufferSize];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vesk_daemon::server
