// The daemon's private directory: the X authority files of its displays and
// the passwords of their VNC servers live there, where no other user can
// read them.
#pragma once

#include <string>

#include "core/src/error.hpp"

namespace vesk_runtime::private_dir {

// Makes `path` the private directory. A missing directory is created with
// mode 0700; an existing one must be a directory (not a link) owned by this
// user that no one else may enter, else InvalidArgument and nothing changes.
vesk_core::Status use(const std::string& path);

// The private directory: the one given to use(), else a new
// "vesk-run.XXXXXX" under TMPDIR (or /tmp) made on first call and removed
// at exit when empty.
vesk_core::Result<std::string> path();

// A file of the private directory.
vesk_core::Result<std::string> file(const std::string& name);

// Removes the private directory when nothing is left in it.
void remove_if_empty();

// Writes `content` to `path` with mode 0600, replacing the file; the error
// names the path.
vesk_core::Status write_secret(const std::string& path, std::string_view content);

}  // namespace vesk_runtime::private_dir
