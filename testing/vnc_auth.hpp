// The viewer's side of the VNC authentication, for tests that talk to a
// real VNC server with the password file the daemon made for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk_testing {

// The password held in a file that "vncpasswd -f" wrote (the 8 obfuscated
// bytes); nothing when the file cannot be read or has another size.
std::optional<std::string> read_vnc_password(const std::string& path);

// The answer to the server's 16-byte challenge for `password`.
std::array<std::uint8_t, 16> vnc_auth_response(const std::string& password,
                                               const std::array<std::uint8_t, 16>& challenge);

// Reads exactly `n` bytes, waiting at most 10 s for each piece; false on
// a time-out, an error or the end of the stream.
bool read_exact(int fd, void* buf, std::size_t n);

// A connection to 127.0.0.1:port, retried for up to 20 s while nothing
// listens there; -1 when none was made.
int connect_loopback(std::uint16_t port);

struct RfbLogin {
    // The security types that the server offered.
    std::vector<std::uint8_t> types;
    // The VNC authentication with the password succeeded.
    bool authenticated = false;
};

// Connects to 127.0.0.1:port (waiting up to 20 s for the server to listen),
// reads the security types of the RFB 3.8 handshake and, when the VNC
// authentication is among them, logs in with `password`.
RfbLogin rfb_login(std::uint16_t port, const std::string& password);

}  // namespace vesk_testing
