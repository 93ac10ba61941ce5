#include "core/src/x11_auth.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace vesk_core::x11 {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, DisplayAuth, std::less<>> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void remember_display_auth(std::string_view display, DisplayAuth auth) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.insert_or_assign(std::string(display), std::move(auth));
}

void forget_display_auth(std::string_view display) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.entries.find(display); it != r.entries.end()) r.entries.erase(it);
}

std::optional<DisplayAuth> display_auth(std::string_view display) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(display);
    if (it == r.entries.end()) return std::nullopt;
    return it->second;
}

}  // namespace vesk_core::x11
