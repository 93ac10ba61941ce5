// How the preview threads talk: an unbounded many-to-one queue whose senders
// never block, and a one-value mailbox.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vesk_preview {

template <typename T>
class Channel {
public:
    void send(T value) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(value));
    }

    // Everything sent so far, oldest first.
    std::vector<T> drain() {
        std::lock_guard lock(mutex_);
        std::vector<T> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::deque<T> queue_;
};

template <typename T>
using Sender = std::shared_ptr<Channel<T>>;

// One slot holding the latest value posted and not yet taken; a new post
// replaces a value still waiting.
template <typename T>
class Mailbox {
public:
    void post(T value) {
        std::lock_guard lock(mutex_);
        slot_ = std::move(value);
    }
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(slot_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<T> slot_;
};

}  // namespace vesk_preview
