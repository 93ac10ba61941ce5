#include "daemon/src/vnc.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <set>
#include <vector>

#include "daemon/src/name_claim.hpp"
#include "runtime/src/private_dir.hpp"
#include "runtime/src/xauth.hpp"

namespace vesk_daemon::vnc {
namespace {

// Whether a listening socket can be made on 127.0.0.1:port right now.
// SO_REUSEADDR, as the VNC server itself uses: a port whose last connection
// waits in TIME_WAIT after a viewer left is as good as free.
bool loopback_port_free(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
    close(fd);
    return free;
}

}  // namespace

vesk_core::Result<VncRegistry::PickedPort> VncRegistry::pick_port() const {
    std::set<std::uint16_t> taken;
    for (const auto& [name, server] : servers_) taken.insert(server.port);
    for (std::uint32_t port = first_port_; port <= last_port_; ++port) {
        auto p = static_cast<std::uint16_t>(port);
        if (taken.count(p)) continue;
        NameClaim claim = claim_name("vesk-run/vnc-port/" + std::to_string(p));
        if (claim.taken || !loopback_port_free(p)) continue;
        return PickedPort{p, std::move(claim.held)};
    }
    return vesk_core::VeskError::invalid_argument("no free RFB port in " + std::to_string(first_port_) + "-" +
                                                  std::to_string(last_port_));
}

vesk_core::Result<std::uint16_t> VncRegistry::start(std::string_view display) {
    std::lock_guard lock(mutex_);
    std::string name(display);
    if (auto it = servers_.find(name); it != servers_.end()) return it->second.port;
    auto picked = pick_port();
    if (!picked.ok()) return picked.take_error();
    const std::uint16_t port = picked->port;
    std::string port_text = std::to_string(port);
    std::cerr << ("[vnc] spawning x11vnc -display " + name + " -rfbport " + port_text + "\n") << std::flush;
    // Every viewer must give the password, which only the daemon's user
    // can read: loopback alone keeps out other machines, not other users.
    auto password_path = vesk_runtime::private_dir::file(password_file_name(name));
    if (!password_path.ok()) return password_path.take_error();
    auto password = random_password();
    if (!password.ok()) return password.take_error();
    VESK_TRY(write_password_file(*password_path, *password));
    PasswordFile password_file(*password_path);
    // -localhost keeps the server off every interface but loopback.
    // -noshm: x11vnc is stopped with SIGKILL, which would leave its System V
    // shared memory segments (dozens per server) behind for good, until no
    // process on the machine can create one.
    auto env = vesk_runtime::xauth::child_environment(name);
    auto process = vesk_runtime::process::ManagedProcess::spawn(
        "x11vnc",
        {"-display", name, "-rfbport", port_text, "-shared", "-forever", "-rfbauth", password_file.path(), "-localhost",
         "-noshm"},
        env);
    if (!process.ok()) return process.take_error();
    servers_.emplace(std::move(name), VncServer{std::move(picked->claim), std::move(password_file),
                                                std::move(process).value(), port});
    return port;
}

void VncRegistry::stop(std::string_view display) {
    std::lock_guard lock(mutex_);
    auto node = servers_.extract(std::string(display));
    if (node.empty()) return;
    (void)node.mapped().process.kill();
}

void VncRegistry::stop_all() {
    std::lock_guard lock(mutex_);
    std::vector<VncServer> all;
    all.reserve(servers_.size());
    for (auto& [name, server] : servers_) all.push_back(std::move(server));
    servers_.clear();
    for (auto& server : all) (void)server.process.kill();
}

std::optional<std::string> VncRegistry::password_file_of(std::string_view display) const {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(std::string(display));
    if (it == servers_.end()) return std::nullopt;
    return it->second.password.path();
}

std::optional<std::uint16_t> VncRegistry::port_of(std::string_view display) const {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(std::string(display));
    if (it == servers_.end()) return std::nullopt;
    return it->second.port;
}

}  // namespace vesk_daemon::vnc
