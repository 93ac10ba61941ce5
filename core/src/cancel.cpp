#include "core/src/cancel.hpp"

#include <atomic>
#include <thread>

namespace vesk_core {
namespace {

thread_local const CancelToken* current = nullptr;

// Waits are made in slices no longer than this, so that a deadline never
// overflows the clock.
constexpr std::uint64_t kSliceMs = 3600ULL * 1000;

}  // namespace

void CancelToken::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            cancelled_ = true;
            for (auto& [id, action] : actions_) action();
            actions_.clear();
        }
    }
    changed_.notify_all();
}

bool CancelToken::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool CancelToken::sleep_ms(std::uint64_t ms) const {
    std::unique_lock lock(mutex_);
    while (ms > 0) {
        const std::uint64_t slice = ms < kSliceMs ? ms : kSliceMs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(slice);
        if (changed_.wait_until(lock, deadline, [&] { return cancelled_; })) return false;
        ms -= slice;
    }
    return !cancelled_;
}

CallScope::CallScope(const CancelToken* token) : previous_(current) { current = token; }

CallScope::~CallScope() { current = previous_; }

OnCallCancel::OnCallCancel(std::function<void()> action) {
    if (current == nullptr) return;
    std::lock_guard lock(current->mutex_);
    if (current->cancelled_) {
        action();
        return;
    }
    token_ = current;
    id_ = ++token_->next_action_;
    token_->actions_.emplace_back(id_, std::move(action));
}

OnCallCancel::~OnCallCancel() {
    if (token_ == nullptr) return;
    std::lock_guard lock(token_->mutex_);
    std::erase_if(token_->actions_, [&](const auto& entry) { return entry.first == id_; });
}

bool call_cancelled() { return current != nullptr && current->cancelled(); }

bool call_pause_ms(std::uint64_t ms) {
    if (current != nullptr) return current->sleep_ms(ms);
    std::this_thread::sleep_for(std::chrono::seconds(ms / 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms % 1000));
    return true;
}

VeskError call_cancelled_error() { return VeskError::invalid_argument("call abandoned: the client hung up"); }

}  // namespace vesk_core
