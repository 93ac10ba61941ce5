#include "runtime/src/clipboard/hub_shared.hpp"

namespace vesk_runtime::clipboard {

void HubShared::set(std::string_view text) {
    std::string cut = truncate(std::string(text));
    const std::uint64_t print = clipboard::fingerprint(cut);
    {
        std::lock_guard lock(mutex_);
        text_ = std::move(cut);
        fingerprint_ = print;
        ++version_;
        origin_ = kOriginApi;
    }
    changed_.notify_all();
}

std::optional<std::uint64_t> HubShared::offer(std::string text, std::uint8_t origin) {
    std::string cut = truncate(std::move(text));
    const std::uint64_t print = clipboard::fingerprint(cut);
    std::uint64_t version;
    {
        std::lock_guard lock(mutex_);
        if (print == fingerprint_) return std::nullopt;
        text_ = std::move(cut);
        fingerprint_ = print;
        version = ++version_;
        origin_ = origin;
    }
    changed_.notify_all();
    return version;
}

ClipboardState HubShared::state() const {
    std::lock_guard lock(mutex_);
    return ClipboardState{text_, version_, origin_};
}

ClipboardState HubShared::head() const {
    std::lock_guard lock(mutex_);
    return ClipboardState{{}, version_, origin_};
}

std::uint64_t HubShared::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void HubShared::wait_for_change(std::uint64_t seen_version, std::chrono::milliseconds timeout,
                                const std::atomic<bool>* stop) const {
    std::unique_lock lock(mutex_);
    const std::uint64_t seen_wakeups = wakeups_;
    changed_.wait_for(lock, timeout, [&] {
        return version_ != seen_version || wakeups_ != seen_wakeups || (stop && stop->load());
    });
}

void HubShared::wake_all() {
    {
        std::lock_guard lock(mutex_);
        ++wakeups_;
    }
    changed_.notify_all();
}

}  // namespace vesk_runtime::clipboard
