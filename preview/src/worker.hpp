// A preview thread with its stop and alive flags. The thread's body polls
// `stop`; `alive` turns false when the body returns, whatever the reason.
// Dropping the handle raises `stop` and joins the thread, so no preview
// thread outlives its owner.
#pragma once

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

namespace vesk_preview {

struct WorkerFlags {
    std::atomic<bool> stop{false};
    std::atomic<bool> alive{true};
};

class Worker {
public:
    Worker() = default;
    // Runs body(flags) on a new thread.
    template <typename Body>
    static Worker start(Body body) {
        Worker w;
        w.flags_ = std::make_shared<WorkerFlags>();
        w.thread_ = std::thread([flags = w.flags_, body = std::move(body)]() mutable {
            try {
                body(*flags);
            } catch (...) {
                // A preview thread ends quietly; its owner sees `alive` fall.
            }
            flags->alive.store(false);
        });
        return w;
    }

    ~Worker() { stop_and_join(); }
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& other) noexcept {
        if (this != &other) {
            stop_and_join();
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

private:
    std::shared_ptr<WorkerFlags> flags_;
    std::thread thread_;
};

// The one report a thread makes once it has started up: its result, or the
// text of what went wrong.
template <typename T>
using StartupReport = std::variant<T, std::string>;

// Waits for the report; a thread that ended without one gives nullopt.
template <typename T>
std::optional<StartupReport<T>> wait_startup(std::future<StartupReport<T>>& future) {
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace vesk_preview
