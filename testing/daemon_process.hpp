// The real vesk-run binary run by a test, and a newline-delimited JSON
// client for its socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

namespace vesk_testing {

// Path of the vesk-run executable under test.
std::string vesk_binary();

struct DaemonOptions {
    // DISPLAY of the daemon (the user's desktop); unset when empty.
    std::string desktop_display;
    // Extra "NAME=value" environment entries.
    std::vector<std::string> extra_env;
};

// `vesk-run serve --socket <dir>/vesk-run.sock` in a clean environment,
// with its standard error kept in a file.
class DaemonProcess {
public:
    explicit DaemonProcess(const DaemonOptions& options = {});
    // Terminates a daemon that was not terminated yet; one that died of a
    // signal (before or during that) is a test failure, reported with its
    // standard error.
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    const std::string& socket_path() const { return socket_; }
    std::string pid_path() const;
    pid_t pid() const { return pid_; }
    std::string stderr_text() const { return read_file(stderr_path_); }
    // The X authority file that the daemon made for its display `display`
    // (":N"), in its private directory beside the socket.
    std::string authority_file(const std::string& display) const;
    // Lets this process's own X connections (open_connection) reach the
    // daemon's display `display` with the daemon's cookie; false when the
    // authority file cannot be read.
    bool use_display_cookie(const std::string& display) const;
    // Sends SIGTERM and waits; returns the exit status (or -signal).
    int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Kills the daemon with SIGKILL, which it cannot answer, and reaps it;
    // returns its status as terminate does.
    int kill_outright();

private:
    TempDir dir_;
    std::string socket_;
    std::string stderr_path_;
    pid_t pid_ = -1;
};

// The clean environment children of tests start with: PATH, HOME, the
// suite run's mark VESK_TEST_RUN when set, and the given extras (an extra
// PATH or HOME replaces the default); no DISPLAY, no session bus of the
// developer.
std::vector<std::string> clean_environment(const std::vector<std::string>& extra = {});

// Runs a program to completion; returns (exit status, stdout, stderr).
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& stdin_text = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

class LineClient {
public:
    // Connects at once; a listener whose backlog is full (EAGAIN) is tried
    // again for a few seconds. See connected() and failure().
    explicit LineClient(const std::string& socket_path);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Why the last read gave nothing, or why the connection failed: empty
    // while nothing went wrong.
    const std::string& failure() const { return failure_; }
    // Writes raw bytes as they are (add "\n" yourself).
    void send_raw(const std::string& bytes);
    void send_line(const std::string& line) { send_raw(line + "\n"); }
    // The next line without its line feed; nothing on time-out or end of stream.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends a request and parses the next answer line.
    nlohmann::json request(const nlohmann::json& req, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // A tools/call with a fresh id: the parsed tool value on success, or the
    // error message as {"error": text}; {"error": "no answer: <why>"} when
    // no answer line came (see failure()).
    nlohmann::json call_tool(const std::string& name, const nlohmann::json& arguments,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void shutdown_write();
    // True when the peer closed the connection within the time-out.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    int fd_ = -1;
    std::string failure_;
    std::string buffer_;
    long next_id_ = 1000;
};

}  // namespace vesk_testing
