#include "runtime/src/display.hpp"

#include <algorithm>
#include <optional>

#include "runtime/src/wm.hpp"
#include "runtime/src/xauth.hpp"
#include "runtime/src/xserver.hpp"

namespace vesk_runtime::display {

using process::ManagedProcess;

AppList::AppList(AppList&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    entries_ = std::move(other.entries_);
}

AppList& AppList::operator=(AppList&& other) noexcept {
    if (this != &other) {
        std::scoped_lock lock(mutex_, other.mutex_);
        entries_ = std::move(other.entries_);
    }
    return *this;
}

void AppList::push(ManagedProcess app) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(app));
}

std::size_t AppList::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<ManagedProcess> AppList::take(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ManagedProcess& p) { return p.pid == pid; });
    if (it == entries_.end()) return std::nullopt;
    ManagedProcess app = std::move(*it);
    entries_.erase(it);
    return app;
}

std::vector<ManagedProcess> AppList::take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
}

std::vector<std::uint32_t> AppList::pids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> out;
    out.reserve(entries_.size());
    for (const auto& p : entries_) out.push_back(p.pid);
    return out;
}

vesk_core::Result<Display> Display::create(std::string id, std::string name, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t depth) {
    auto authority = xauth::DisplayAuthority::create(name);
    if (!authority.ok()) return authority.take_error();
    // The window manager starts as soon as our own server listens: loading
    // its libraries overlaps the server's start-up, and its connection is
    // served once the server is ready.
    std::optional<vesk_core::Result<ManagedProcess>> wm;
    auto xvfb = xserver::XvfbBackend::start(name, width, height, depth, authority->file(),
                                            [&] { wm = wm::start(name); });
    if (!xvfb.ok()) {
        if (wm && wm->ok()) (void)(*wm)->kill();
        return xvfb.take_error();
    }
    if (!wm) wm = wm::start(name);
    if (!wm->ok()) {
        (void)xvfb->kill();
        return wm->take_error();
    }
    // Applications launched right after creation must get managed windows.
    if (auto ready = wm::wait_until_managing(name); !ready.ok()) {
        (void)(*wm)->kill();
        (void)xvfb->kill();
        return ready.take_error();
    }
    auto driver = vesk_driver::DefaultDriver::create(name);
    if (!driver.ok()) {
        (void)(*wm)->kill();
        (void)xvfb->kill();
        return driver.take_error();
    }
    Display d;
    d.authority = std::move(authority).value();
    d.xvfb = std::move(xvfb).value();
    d.wm = std::move(*wm).value();
    d.id = std::move(id);
    d.name = std::move(name);
    d.driver = std::move(driver).value();
    d.width = width;
    d.height = height;
    d.external = false;
    return d;
}

vesk_core::Result<Display> Display::attach(std::string id, std::string name) {
    auto driver = vesk_driver::DefaultDriver::create(name);
    if (!driver.ok()) return driver.take_error();
    Display d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.driver = std::move(driver).value();
    d.external = true;
    return d;
}

DisplayInfo Display::info() const { return DisplayInfo{name, apps.size(), width, height}; }

vesk_core::Status Display::destroy() {
    if (external) return vesk_core::VeskError::invalid_argument("cannot destroy external display");
    auto launched = apps.take_all();
    process::ManagedProcess::kill_all(launched);
    if (wm) (void)wm->kill();
    if (xvfb) (void)xvfb->kill();
    authority.reset();
    return vesk_core::ok();
}

}  // namespace vesk_runtime::display
