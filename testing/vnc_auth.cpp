#include "testing/vnc_auth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nettle/des.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "testing/temp_dir.hpp"

namespace vesk_testing {
namespace {

// The VNC authentication feeds each key byte to DES with its bits reversed.
std::array<std::uint8_t, 8> vnc_key(const std::string& password) {
    std::array<std::uint8_t, 8> key{};
    for (std::size_t i = 0; i < key.size() && i < password.size(); ++i) {
        auto b = static_cast<std::uint8_t>(password[i]);
        std::uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1u << bit)) r = static_cast<std::uint8_t>(r | (0x80u >> bit));
        key[i] = r;
    }
    return key;
}

// The fixed key with which password files are obfuscated.
const std::string kFileKey("\x17\x52\x6b\x06\x23\x4e\x58\x07", 8);

}  // namespace

std::optional<std::string> read_vnc_password(const std::string& path) {
    std::string bytes = read_file(path);
    if (bytes.size() != 8) return std::nullopt;
    des_ctx ctx;
    auto key = vnc_key(kFileKey);
    des_set_key(&ctx, key.data());
    std::string plain(8, '\0');
    des_decrypt(&ctx, 8, reinterpret_cast<std::uint8_t*>(plain.data()),
                reinterpret_cast<const std::uint8_t*>(bytes.data()));
    plain.resize(plain.find('\0') == std::string::npos ? 8 : plain.find('\0'));
    return plain;
}

std::array<std::uint8_t, 16> vnc_auth_response(const std::string& password,
                                               const std::array<std::uint8_t, 16>& challenge) {
    des_ctx ctx;
    auto key = vnc_key(password);
    des_set_key(&ctx, key.data());
    std::array<std::uint8_t, 16> response{};
    des_encrypt(&ctx, 16, response.data(), challenge.data());
    return response;
}

bool read_exact(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0) return false;
        ssize_t got = read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

int connect_loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

RfbLogin rfb_login(std::uint16_t port, const std::string& password) {
    RfbLogin login;
    int fd = connect_loopback(port);
    if (fd < 0) return login;
    char version[12];
    std::uint8_t count = 0;
    if (read_exact(fd, version, sizeof version) && write(fd, "RFB 003.008\n", 12) == 12 && read_exact(fd, &count, 1)) {
        login.types.resize(count);
        if (count == 0 || !read_exact(fd, login.types.data(), count)) login.types.clear();
    }
    const std::uint8_t vnc_auth = 2;
    std::array<std::uint8_t, 16> challenge{};
    std::uint32_t result = 1;
    if (std::find(login.types.begin(), login.types.end(), vnc_auth) != login.types.end() &&
        write(fd, &vnc_auth, 1) == 1 && read_exact(fd, challenge.data(), challenge.size())) {
        auto response = vnc_auth_response(password, challenge);
        if (write(fd, response.data(), response.size()) == 16 && read_exact(fd, &result, 4))
            login.authenticated = result == 0;
    }
    close(fd);
    return login;
}

}  // namespace vesk_testing
