// A readers-writer lock that prefers writers: once a writer waits, new
// readers wait behind it, so a steady stream of readers cannot starve a
// writer. Meets the SharedMutex requirements (std::unique_lock and
// std::shared_lock work with it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vesk_core {

class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lock() {
        std::unique_lock guard(mutex_);
        ++waiting_writers_;
        writer_cv_.wait(guard, [&] { return !writer_active_ && readers_ == 0; });
        --waiting_writers_;
        writer_active_ = true;
    }

    bool try_lock() {
        std::lock_guard guard(mutex_);
        if (writer_active_ || readers_ != 0) return false;
        writer_active_ = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard guard(mutex_);
            writer_active_ = false;
        }
        // A waiting writer goes first; readers are woken as well and go back
        // to sleep while a writer still waits.
        writer_cv_.notify_one();
        reader_cv_.notify_all();
    }

    void lock_shared() {
        std::unique_lock guard(mutex_);
        reader_cv_.wait(guard, [&] { return !writer_active_ && waiting_writers_ == 0; });
        ++readers_;
    }

    bool try_lock_shared() {
        std::lock_guard guard(mutex_);
        if (writer_active_ || waiting_writers_ != 0) return false;
        ++readers_;
        return true;
    }

    void unlock_shared() {
        bool last = false;
        {
            std::lock_guard guard(mutex_);
            last = --readers_ == 0;
        }
        if (last) writer_cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable reader_cv_;
    std::condition_variable writer_cv_;
    std::size_t readers_ = 0;
    std::size_t waiting_writers_ = 0;
    bool writer_active_ = false;
};

}  // namespace vesk_core
