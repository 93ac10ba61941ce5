// Helpers of the display, application, clipboard and preview tool tests:
// finding what a daemon started for one display among its children, VNC
// servers and their ports, process environments and preview thumbnails.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "preview/tests/desktop.hpp"
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"

namespace vesk_daemon::test_support {

using vesk_preview::testing::wait_until;

// A daemon whose user desktop (DISPLAY) is `desktop`.
inline vesk_testing::DaemonOptions desktop_options(const std::string& desktop) {
    vesk_testing::DaemonOptions options;
    options.desktop_display = desktop;
    return options;
}

inline bool display_number_free(int n) {
    const std::string text = std::to_string(n);
    return !std::filesystem::exists("/tmp/.X" + text + "-lock") && !std::filesystem::exists("/tmp/.X11-unix/X" + text);
}

inline int random_in(int low, int high) {
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// A display name on which no X server runs, away from the numbers that the
// daemon and the test X servers take.
inline std::string unused_display_name() {
    for (;;) {
        const int n = random_in(59500, 59899);
        if (display_number_free(n)) return ":" + std::to_string(n);
    }
}

// A display number from which `count` numbers are free of X servers, picked
// at random above the numbers that daemons take from their pids and the
// test X servers take, for a runtime made in this process.
inline std::uint32_t free_display_numbers(int count) {
    for (;;) {
        const int first = random_in(65000, 65500 - count);
        bool free = true;
        for (int n = first; n < first + count && free; ++n) free = display_number_free(n);
        if (free) return static_cast<std::uint32_t>(first);
    }
}

// The NUL-separated entries of /proc/PID/<file> (cmdline, environ).
inline std::vector<std::string> proc_strings(int pid, const char* file) {
    std::string raw = vesk_testing::read_file("/proc/" + std::to_string(pid) + "/" + file);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        out.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The environment of a process as NAME -> value.
inline std::map<std::string, std::string> proc_environment(int pid) {
    std::map<std::string, std::string> env;
    for (const auto& entry : proc_strings(pid, "environ")) {
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

inline int parent_of(int pid) {
    std::string stat = vesk_testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    int ppid = -1;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
    return ppid;
}

// Live children of `parent` that belong to the X display `name`: its X
// server and VNC server (which name it on their command line) and its window
// manager and applications (which have it in DISPLAY).
inline std::vector<int> display_processes(int parent, const std::string& name) {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string base = entry.path().filename().string();
        if (base.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(base);
        if (parent_of(pid) != parent || !vesk_testing::process_running(pid)) continue;
        auto argv = proc_strings(pid, "cmdline");
        auto env = proc_environment(pid);
        const bool named = std::find(argv.begin(), argv.end(), name) != argv.end();
        const auto display = env.find("DISPLAY");
        if (named || (display != env.end() && display->second == name)) out.push_back(pid);
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string comm_of(int pid) {
    std::string comm = vesk_testing::read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// The comm names of display_processes, sorted.
inline std::vector<std::string> display_programs(int parent, const std::string& name) {
    std::vector<std::string> out;
    for (int pid : display_processes(parent, name)) out.push_back(comm_of(pid));
    std::sort(out.begin(), out.end());
    return out;
}

// The x11vnc that `parent` runs for the display, with its -rfbport.
struct VncServerProcess {
    int pid = 0;
    int port = 0;
};
inline std::optional<VncServerProcess> vnc_server(int parent, const std::string& name) {
    for (int pid : display_processes(parent, name)) {
        if (comm_of(pid) != "x11vnc") continue;
        auto argv = proc_strings(pid, "cmdline");
        auto it = std::find(argv.begin(), argv.end(), "-rfbport");
        if (it != argv.end() && it + 1 != argv.end()) return VncServerProcess{pid, std::stoi(*(it + 1))};
    }
    return std::nullopt;
}

// Whether the process holds a TCP socket listening on the port (IPv4 or IPv6).
inline bool listens_on(int pid, int port) {
    std::vector<std::string> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(vesk_testing::read_file(table));
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                sockets.push_back("socket:[" + inode + "]");
        }
    }
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && std::find(sockets.begin(), sockets.end(), target.string()) != sockets.end()) return true;
    }
    return false;
}

// Whether 127.0.0.1:port can be bound (and listened on) right now.
inline bool port_bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
    close(fd);
    return ok;
}

// vesk_display_create over the connection, returned once the display's VNC
// server listens. Daemons of tests that run at the same time take display
// numbers from their pids and VNC ports from one range: a number can be
// served by another test's daemon already, or another x11vnc can take the
// port between the daemon's bind test and its own x11vnc's bind (which then
// ends). The display is made again then, as a caller would.
inline nlohmann::json create_display(vesk_testing::LineClient& client, const nlohmann::json& args, int daemon_pid) {
    nlohmann::json created;
    for (int attempt = 0; attempt < 20; ++attempt) {
        created = client.call_tool("vesk_display_create", args);
        if (created.contains("error")) {
            if (created["error"].get<std::string>().find("is already in use by another X server") == std::string::npos)
                return created;
            continue;
        }
        const std::string name = created["display"];
        auto listening = [&] {
            auto vnc = vnc_server(daemon_pid, name);
            return vnc && listens_on(vnc->pid, vnc->port);
        };
        wait_until([&] { return listening() || !vnc_server(daemon_pid, name); }, std::chrono::seconds(10));
        if (listening()) return created;
        client.call_tool("vesk_display_destroy", {{"display_id", created["display_id"]}});
    }
    return created;
}

// The labels of the preview thumbnails that the panel shows on `desktop`,
// sorted; empty when it shows no panel.
inline std::vector<std::string> preview_labels(const std::string& desktop) {
    using namespace vesk_preview::testing;
    Connection conn = connect(desktop);
    std::vector<std::string> labels;
    for (xcb_window_t box : named(conn, conn.root(), "VESK Previews"))
        for (xcb_window_t cell : children(conn, box))
            if (auto name = wm_name(conn, cell)) labels.push_back(*name);
    std::sort(labels.begin(), labels.end());
    return labels;
}

// The label of a created display's thumbnail: its title and the first six
// digits of its id.
inline std::string preview_label(const std::string& title, const std::string& display_id) {
    return title + " (" + display_id.substr(2, 6) + ")";
}

}  // namespace vesk_daemon::test_support
