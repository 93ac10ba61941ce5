// A preview thread with its stop and alive flags. The thread's body polls
// `stop`; `alive` turns false when the body returns, whatever the reason.
// Dropping the handle raises `stop` and joins the thread once it has ended;
// a thread that does not end within kJoinBound (it waits on a desktop that
// stopped answering) is left to end on its own, so that no owner is held by
// it. A body therefore keeps what it uses alive itself.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "core/src/error.hpp"

namespace vesk_preview {

// How long dropping a worker waits for its thread to end.
inline constexpr std::chrono::milliseconds kJoinBound{2000};

struct WorkerFlags {
    std::atomic<bool> stop{false};
    std::atomic<bool> alive{true};
};

class Worker {
public:
    Worker() = default;
    // Runs body(flags) on a new thread. When no thread can be started the
    // body is dropped unrun and the handle is never alive.
    template <typename Body>
    static Worker start(Body body) {
        Worker w;
        auto flags = std::make_shared<WorkerFlags>();
        try {
            w.thread_ = std::thread([flags, body = std::move(body)]() mutable {
                try {
                    body(*flags);
                } catch (...) {
                    // A preview thread ends quietly; its owner sees `alive` fall.
                }
                flags->alive.store(false);
            });
        } catch (const std::system_error&) {
            flags->alive.store(false);
        }
        w.flags_ = std::move(flags);
        return w;
    }

    ~Worker() { finish_within(kJoinBound); }
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& other) noexcept {
        if (this != &other) {
            finish_within(kJoinBound);
            flags_ = std::move(other.flags_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void request_stop() {
        if (flags_) flags_->stop.store(true);
    }
    bool alive() const { return flags_ && flags_->alive.load(); }
    void stop_and_join() {
        request_stop();
        if (thread_.joinable()) thread_.join();
    }
    // Raises `stop` and joins the thread if it ends within `bound`; one that
    // does not is detached. True when the thread has ended and was joined.
    bool finish_within(std::chrono::milliseconds bound) {
        return finish_by(std::chrono::steady_clock::now() + bound);
    }
    // The same against a deadline, which several workers can share.
    bool finish_by(std::chrono::steady_clock::time_point deadline) {
        request_stop();
        if (!thread_.joinable()) return true;
        while (flags_->alive.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (flags_->alive.load()) {
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }

private:
    std::shared_ptr<WorkerFlags> flags_;
    std::thread thread_;
};

// The one report a thread makes once it has started up: its result, or the
// text of what went wrong.
template <typename T>
using StartupReport = std::variant<T, std::string>;

// Waits for the report: the thread's text of failure becomes the detail of
// a DisplayUnavailable error, and a thread that ended without a report
// gives DisplayUnavailable `died`.
template <typename T>
vesk_core::Result<T> await_startup(std::future<StartupReport<T>>& future, std::string_view died) {
    StartupReport<T> report;
    try {
        report = future.get();
    } catch (const std::future_error&) {
        return vesk_core::VeskError::display_unavailable(std::string(died));
    }
    if (auto* text = std::get_if<std::string>(&report)) return vesk_core::VeskError::display_unavailable(*text);
    return std::get<T>(std::move(report));
}

}  // namespace vesk_preview
