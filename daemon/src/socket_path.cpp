#include "daemon/src/socket_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/src/utf8.hpp"

namespace vesk_daemon {

std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !vesk_core::utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> resolve_socket_path(std::vector<std::string>& args, const EnvLookup& env) {
    auto it = std::find(args.begin(), args.end(), "--socket");
    if (it != args.end()) {
        if (it + 1 == args.end()) return std::nullopt;
        std::string path = *(it + 1);
        args.erase(it, it + 2);
        return path;
    }
    if (auto path = env("VESK_SOCKET_PATH")) return path;
    std::string dir = env("XDG_RUNTIME_DIR").value_or("/tmp");
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + "vesk-run.sock";
}

namespace {

// The socket path with the extension of its last component replaced by (or
// extended with) `extension`; none when it has no last component.
std::optional<std::string> beside_socket(const std::string& socket, const std::string& extension) {
    // The end of the last component: trailing slashes and "." components
    // do not count.
    std::size_t end = socket.size();
    while (true) {
        while (end > 1 && socket[end - 1] == '/') --end;
        if (end >= 2 && socket[end - 1] == '.' && socket[end - 2] == '/') {
            --end;
            continue;
        }
        break;
    }
    if (end == 0) return std::nullopt;
    std::size_t slash = socket.rfind('/', end - 1);
    std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    std::string name = socket.substr(begin, end - begin);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    std::string stem = (dot != std::string::npos && dot > 0) ? name.substr(0, dot) : name;
    return socket.substr(0, begin) + stem + "." + extension;
}

}  // namespace

std::string pid_path(const std::string& socket) { return beside_socket(socket, "pid").value_or(socket); }

std::string private_dir_path(const std::string& socket) { return beside_socket(socket, "auth").value_or(""); }

void remove_stale_socket(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace vesk_daemon
