// The password of a VNC server, kept in a file of the daemon's that only its
// user can read.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/src/error.hpp"

namespace vesk_daemon::vnc {

// Length of the password; the VNC authentication uses 8 characters at most.
inline constexpr std::size_t kPasswordLength = 8;

// A new random password of letters and digits.
vesk_core::Result<std::string> random_password();

// Writes `password` to `path` (mode 0600) in the form that "x11vnc -rfbauth"
// and "vncviewer -passwd" read, through "vncpasswd -f": the password reaches
// it through a pipe, never on a command line. SpawnFailed when vncpasswd
// cannot be run or fails; nothing is left at `path` then.
vesk_core::Status write_password_file(const std::string& path, const std::string& password);

// The name of the password file of the VNC server of `display` in the
// private directory: "<N>.vncpasswd" for ":N".
std::string password_file_name(std::string_view display);

// A password file that is removed when dropped.
class PasswordFile {
public:
    PasswordFile() = default;
    explicit PasswordFile(std::string path) : path_(std::move(path)) {}
    PasswordFile(PasswordFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PasswordFile& operator=(PasswordFile&& other) noexcept;
    PasswordFile(const PasswordFile&) = delete;
    PasswordFile& operator=(const PasswordFile&) = delete;
    ~PasswordFile();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vesk_daemon::vnc
