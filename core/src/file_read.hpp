// Reading a whole file with plain system calls. Files under /proc can fail
// after they were opened (the process exited in between: ESRCH), so a read
// error is an ordinary outcome here, never an exception.
#pragma once

#include <optional>
#include <string>

namespace vesk_core {

// The whole content of a file, read through a close-on-exec descriptor;
// none when it cannot be opened or a read fails.
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace vesk_core
