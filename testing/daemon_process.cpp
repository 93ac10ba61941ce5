#include "testing/daemon_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/src/spawn.hpp"
#include "core/src/x11_auth.hpp"

#ifndef VESK_BINARY
#define VESK_BINARY "vesk-run"
#endif

namespace vesk_testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int wait_with_timeout(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1000;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1001;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1002;
}

}  // namespace

std::string vesk_binary() { return VESK_BINARY; }

std::vector<std::string> clean_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    const char* path = getenv("PATH");
    env.push_back(std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"));
    const char* home = getenv("HOME");
    env.push_back(std::string("HOME=") + (home ? home : "/root"));
    // The mark of the suite run: every process a test starts carries it, so
    // that the run can find any that outlives it.
    if (const char* mark = getenv("VESK_TEST_RUN")) env.push_back(std::string("VESK_TEST_RUN=") + mark);
    for (const auto& entry : extra) {
        // An extra PATH or HOME replaces the default: a child's getenv sees
        // only the first of two entries.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(entry);
    }
    return env;
}

DaemonProcess::DaemonProcess(const DaemonOptions& options) {
    socket_ = dir_.file("vesk-run.sock");
    stderr_path_ = dir_.file("daemon.stderr");
    std::vector<std::string> extra = options.extra_env;
    if (!options.desktop_display.empty()) extra.push_back("DISPLAY=" + options.desktop_display);
    auto env = clean_environment(extra);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = vesk_binary();
    std::string err_path = stderr_path_;
    std::string sock = socket_;
    pid_ = fork();
    if (pid_ == 0) {
        signal(SIGPIPE, SIG_DFL);
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        for (int i = 3; i < 1024; ++i) close(i);
        execle(bin.c_str(), bin.c_str(), "serve", "--socket", sock.c_str(), static_cast<char*>(nullptr),
               envp.data());
        _exit(127);
    }
    auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        if (std::filesystem::exists(socket_)) {
            LineClient probe(socket_);
            if (probe.connected()) return;
        }
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            ADD_FAILURE() << "daemon exited at start: " << stderr_text();
            throw std::runtime_error("daemon exited at start");
        }
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "daemon socket did not appear: " << stderr_text();
    throw std::runtime_error("daemon socket did not appear");
}

DaemonProcess::~DaemonProcess() {
    if (pid_ <= 0) return;
    // A crash would otherwise show only as connections that end without an
    // answer: the signal and the daemon's last words say what happened.
    const int status = terminate();
    if (status < 0 && status > -1000)
        ADD_FAILURE() << "daemon died of signal " << -status << " (" << strsignal(-status)
                      << "); its standard error:\n"
                      << stderr_text();
}

std::string DaemonProcess::pid_path() const {
    std::filesystem::path p(socket_);
    p.replace_extension("pid");
    return p.string();
}

std::string DaemonProcess::authority_file(const std::string& display) const {
    return dir_.file("vesk-run.auth/" + display.substr(display.rfind(':') + 1) + ".xauthority");
}

bool DaemonProcess::use_display_cookie(const std::string& display) const {
    // One entry: family, then address, number, protocol name and cookie,
    // each a 16-bit big-endian length and its bytes.
    const std::string file = read_file(authority_file(display));
    std::size_t at = 2;
    std::string fields[4];
    for (auto& field : fields) {
        if (at + 2 > file.size()) return false;
        std::size_t length = (static_cast<unsigned char>(file[at]) << 8) | static_cast<unsigned char>(file[at + 1]);
        if (at + 2 + length > file.size()) return false;
        field = file.substr(at + 2, length);
        at += 2 + length;
    }
    vesk_core::x11::DisplayAuth auth;
    if (fields[2] != vesk_core::x11::kCookieProtocol || fields[3].size() != auth.cookie.size()) return false;
    std::copy(fields[3].begin(), fields[3].end(), auth.cookie.begin());
    auth.file = authority_file(display);
    vesk_core::x11::remember_display_auth(display, auth);
    return true;
}

int DaemonProcess::terminate(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1003;
    kill(pid_, SIGTERM);
    int status = wait_with_timeout(pid_, timeout);
    pid_ = -1;
    return status;
}

int DaemonProcess::kill_outright() {
    if (pid_ <= 0) return -1003;
    kill(pid_, SIGKILL);
    int status = wait_with_timeout(pid_, std::chrono::seconds(30));
    pid_ = -1;
    return status;
}

RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& stdin_text, std::chrono::milliseconds timeout) {
    RunResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> args;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::thread writer([&, fd = in_pipe[1]] {
        signal(SIGPIPE, SIG_IGN);
        size_t off = 0;
        while (off < stdin_text.size()) {
            ssize_t n = write(fd, stdin_text.data() + off, stdin_text.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(fd);
    });
    auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0 && Clock::now() < deadline) {
        int r = poll(fds, 2, 50);
        if (r <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    result.status = wait_with_timeout(pid, std::max(left, std::chrono::milliseconds(100)));
    writer.join();
    return result;
}

LineClient::LineClient(const std::string& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) {
        failure_ = "cannot connect: socket path too long: " + socket_path;
        return;
    }
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    // A full backlog refuses with EAGAIN until the daemon accepts again.
    const auto deadline = Clock::now() + 5s;
    while (true) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            failure_ = "cannot connect: " + vesk_core::os_error_text(errno);
            return;
        }
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
        const int err = errno;
        close(fd_);
        fd_ = -1;
        if ((err == EAGAIN || err == EINTR) && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        failure_ = "cannot connect: " + vesk_core::os_error_text(err);
        return;
    }
}

LineClient::~LineClient() {
    if (fd_ >= 0) close(fd_);
}

void LineClient::send_raw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

std::optional<std::string> LineClient::read_line(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    if (fd_ < 0) return std::nullopt;  // failure_ says why
    failure_.clear();
    // Bytes already searched for a line feed are not searched again: a
    // line of megabytes arrives in many pieces.
    std::size_t searched = 0;
    while (true) {
        auto nl = buffer_.find('\n', searched);
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        searched = buffer_.size();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            failure_ = "no line within " + std::to_string(timeout.count()) + " ms";
            return std::nullopt;
        }
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure_ = "read failed: " + vesk_core::os_error_text(errno);
            return std::nullopt;
        }
        if (n == 0) {
            failure_ = buffer_.empty() ? "connection closed by the daemon"
                                       : "connection closed by the daemon inside a line";
            return std::nullopt;
        }
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

nlohmann::json LineClient::request(const nlohmann::json& req, std::chrono::milliseconds timeout) {
    send_line(req.dump());
    auto line = read_line(timeout);
    if (!line) return nullptr;
    return nlohmann::json::parse(*line);
}

nlohmann::json LineClient::call_tool(const std::string& name, const nlohmann::json& arguments,
                                     std::chrono::milliseconds timeout) {
    nlohmann::json req = {{"jsonrpc", "2.0"},
                          {"id", next_id_++},
                          {"method", "tools/call"},
                          {"params", {{"name", name}, {"arguments", arguments}}}};
    auto answer = request(req, timeout);
    if (answer.is_null()) return {{"error", "no answer: " + failure_}};
    if (answer.contains("error")) return {{"error", answer["error"]["message"]}};
    return nlohmann::json::parse(answer["result"]["content"][0]["text"].get<std::string>());
}

void LineClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

bool LineClient::wait_closed(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return true;
        buffer_.append(buf, static_cast<size_t>(n));
    }
    return false;
}

}  // namespace vesk_testing
