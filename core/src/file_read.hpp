// Reading a whole file with plain system calls. Files under /proc can fail
// after they were opened (the process exited in between: ESRCH), so a read
// error is an ordinary outcome here, never an exception.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vesk_core {

// The whole content of a regular file (symbolic links followed), read
// through a close-on-exec descriptor; none when it cannot be opened, when it
// is anything but a regular file (a device, a FIFO, a socket, a directory),
// when it holds more than `max_bytes` bytes, or when a read fails. Nothing
// else is ever opened, and the open never waits (for a FIFO's writer, say),
// so a hostile path costs neither memory nor time. Files under /proc show
// as regular files of size 0: their length is checked as they are read.
std::optional<std::string> read_whole_file(const std::string& path, std::size_t max_bytes);

}  // namespace vesk_core
