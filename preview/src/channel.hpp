// An unbounded many-to-one queue between the preview threads: senders never
// block, the receiver drains whatever has arrived.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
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

}  // namespace vesk_preview
