#include "daemon/src/connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/src/cancel.hpp"
#include "core/src/spawn.hpp"
#include "daemon/src/line_reader.hpp"
#include "daemon/src/peer.hpp"
#include "daemon/src/rpc_methods.hpp"
#include "daemon/src/session_cleanup.hpp"
#include "core/src/utf8.hpp"

namespace vesk_daemon::server {
namespace {

using vesk_core::Status;
using vesk_core::VeskError;

// Writes every byte; the system's text, or "failed to write whole buffer"
// for a write that accepts nothing, on failure.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return VeskError::invalid_argument("write failed: " + vesk_core::os_error_text(errno));
        if (n == 0) return VeskError::invalid_argument("write failed: failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The answer costs two writes: the JSON text, then the line feed.
Status write_answer(int fd, const std::string& text) {
    VESK_TRY(write_all(fd, text));
    return write_all(fd, "\n");
}

// Watches a connection for its client hanging up (both directions closed,
// not a client that only shut down its sending side and still reads the
// answers) and then cancels the connection's token, so that the call in
// progress ends and the clean-up can run. Stops when dropped.
class HangUpWatch {
public:
    HangUpWatch(int fd, vesk_core::CancelToken& token) : wake_(::eventfd(0, EFD_CLOEXEC)) {
        if (!wake_) return;
        try {
            thread_ = std::thread([fd, wake = wake_.get(), &token] {
                // Asking for no event still reports POLLHUP and POLLERR.
                pollfd fds[2] = {{fd, 0, 0}, {wake, POLLIN, 0}};
                while (true) {
                    int n = ::poll(fds, 2, -1);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 || fds[1].revents != 0) return;
                    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                        token.cancel();
                        return;
                    }
                }
            });
        } catch (const std::system_error&) {
            // No watch: calls of this connection run to their end.
        }
    }
    ~HangUpWatch() {
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
        (void)ignored;
        thread_.join();
    }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

private:
    vesk_core::UniqueFd wake_;
    std::thread thread_;
};

}  // namespace

Status handle_client(vesk_core::UniqueFd stream, const handlers::DaemonState& state, handlers::ClientSession& session) {
    const int fd = stream.get();
    vesk_core::CancelToken hung_up;
    HangUpWatch watch(fd, hung_up);  // stopped before the stream closes
    vesk_core::CallScope scope(&hung_up);
    LineReader reader(fd);
    std::string line;
    while (true) {
        auto got = reader.read_line(line);
        if (!got) return got.take_error();
        if (!*got) return {};  // end of input
        if (vesk_core::utf8::trim_white_space(line).empty()) continue;

        auto request = protocol::read_request(line);
        if (!request) {
            auto response = protocol::Response::error(std::nullopt, protocol::kParseError, "invalid json: " + request.error());
            auto text = protocol::write_response(response);
            if (!text) return VeskError::invalid_argument("serialize failed: " + text.error());
            (void)write_answer(fd, *text);
            continue;
        }
        const bool notification = !request->id.has_value();
        auto response = dispatch(std::move(*request), state, session);
        if (notification) continue;
        auto text = protocol::write_response(response);
        if (!text) return VeskError::invalid_argument("serialize failed: " + text.error());
        VESK_TRY(write_answer(fd, *text));
    }
}

void run_connection(vesk_core::UniqueFd stream, std::shared_ptr<handlers::DaemonState> state, handlers::ClientSession session) {
    std::shared_ptr<handlers::DaemonState> cleanup_state = state;
    Status outcome = handle_client(std::move(stream), *state, session);
    state.reset();
    if (!outcome) std::fprintf(stderr, "client handler error: %s\n", outcome.error().text().c_str());
    cleanup_session(session, *cleanup_state);
}

void start_connection(vesk_core::UniqueFd stream, std::shared_ptr<handlers::DaemonState> state) {
    try {
        std::thread([stream = std::move(stream), state = std::move(state)]() mutable {
            handlers::ClientSession session;
            session.client_name = peer_name(stream.get());
            run_connection(std::move(stream), std::move(state), std::move(session));
        }).detach();
    } catch (const std::system_error& e) {
        // No thread for this client: the connection is dropped (its stream
        // was moved into the failed call and closes with it).
        std::fprintf(stderr, "client handler error: cannot start connection thread: %s\n", e.what());
    }
}

}  // namespace vesk_daemon::server
