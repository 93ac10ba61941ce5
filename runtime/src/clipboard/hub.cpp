#include <cstdio>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "runtime/src/clipboard.hpp"
#include "runtime/src/clipboard/hub_shared.hpp"
#include "runtime/src/clipboard/spoke.hpp"

namespace vesk_runtime::clipboard {

namespace {

// How long stopping a spoke waits for its thread. Only an X server that
// stopped answering holds a spoke up that long; its thread is then left to
// end by itself (it shares ownership of all it uses).
constexpr std::chrono::seconds kEndTimeout{5};

struct SpokeEntry {
    std::string name;
    std::shared_ptr<SpokeSignal> signal;
    std::thread thread;
};

void wait_for_end(SpokeEntry& entry) {
    if (!entry.thread.joinable()) return;
    if (entry.signal->wait_ended(kEndTimeout)) {
        entry.thread.join();
    } else {
        std::fprintf(stderr, "clipboard: the spoke of %s did not end in time\n", entry.name.c_str());
        entry.thread.detach();
    }
}

}  // namespace

struct ClipboardHub::Registry {
    std::mutex mutex;
    std::unordered_map<std::string, SpokeEntry> spokes;

    // Raises the spoke's flag, wakes it and waits for its thread to end.
    static void end(HubShared& shared, SpokeEntry& entry) {
        entry.signal->stop.store(true);
        shared.wake_all();
        wait_for_end(entry);
    }
};

std::shared_ptr<ClipboardHub> ClipboardHub::create() { return std::shared_ptr<ClipboardHub>(new ClipboardHub()); }

ClipboardHub::ClipboardHub() : shared_(std::make_shared<HubShared>()), registry_(std::make_unique<Registry>()) {}

ClipboardHub::~ClipboardHub() { stop_all(); }

void ClipboardHub::set(std::string_view text) { shared_->set(text); }

bool ClipboardHub::set_if_changed(std::string text, std::uint8_t origin) {
    return shared_->offer(std::move(text), origin).has_value();
}

std::string ClipboardHub::get() const { return shared_->state().text; }

std::uint64_t ClipboardHub::version() const { return shared_->version(); }

ClipboardState ClipboardHub::state() const { return shared_->state(); }

void ClipboardHub::wait_for_change(std::uint64_t seen_version, std::chrono::milliseconds timeout) const {
    shared_->wait_for_change(seen_version, timeout, nullptr);
}

void ClipboardHub::start_spoke(std::string_view display) { start(display, false); }

void ClipboardHub::start_desktop_spoke(std::string_view display) { start(display, true); }

void ClipboardHub::start(std::string_view display, bool desktop) {
    const std::string name(display);
    for (;;) {
        SpokeEntry replaced;
        {
            std::lock_guard lock(registry_->mutex);
            auto it = registry_->spokes.find(name);
            if (it == registry_->spokes.end()) {
                SpokeEntry entry{name, std::make_shared<SpokeSignal>(), {}};
                shared_->live_threads.fetch_add(1);
                try {
                    entry.thread = std::thread(run_spoke, shared_, name, desktop, entry.signal);
                } catch (const std::system_error& e) {
                    shared_->live_threads.fetch_sub(1);
                    std::fprintf(stderr, "clipboard: cannot start the spoke of %s: %s\n", name.c_str(), e.what());
                    return;
                }
                registry_->spokes.emplace(name, std::move(entry));
                return;
            }
            if (desktop) return;
            // Two threads must never fight over one selection: the spoke
            // registered under the name ends before the new one starts.
            replaced = std::move(it->second);
            registry_->spokes.erase(it);
        }
        Registry::end(*shared_, replaced);
    }
}

void ClipboardHub::stop(std::string_view display) {
    SpokeEntry removed;
    {
        std::lock_guard lock(registry_->mutex);
        auto it = registry_->spokes.find(std::string(display));
        if (it == registry_->spokes.end()) return;
        removed = std::move(it->second);
        registry_->spokes.erase(it);
    }
    Registry::end(*shared_, removed);
}

void ClipboardHub::stop_all() {
    std::unordered_map<std::string, SpokeEntry> removed;
    {
        std::lock_guard lock(registry_->mutex);
        removed.swap(registry_->spokes);
    }
    // Raise every flag first so the threads wind down together.
    for (auto& [name, entry] : removed) entry.signal->stop.store(true);
    shared_->wake_all();
    for (auto& [name, entry] : removed) wait_for_end(entry);
}

bool ClipboardHub::has_spoke(std::string_view display) const {
    std::lock_guard lock(registry_->mutex);
    return registry_->spokes.count(std::string(display)) != 0;
}

std::size_t ClipboardHub::live_spoke_threads() const { return shared_->live_threads.load(); }

}  // namespace vesk_runtime::clipboard
