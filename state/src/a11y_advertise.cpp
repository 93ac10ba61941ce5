#include "state/src/a11y_advertise.hpp"

#include <pthread.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/src/dbus.hpp"
#include "core/src/spawn.hpp"
#include "state/src/a11y.hpp"

namespace vesk_state {
namespace {

using vesk_core::Status;
using vesk_core::VeskError;
namespace dbus = vesk_core::dbus;

constexpr const char* launcher = "org.a11y.Bus";
constexpr const char* launcher_path = "/org/a11y/bus";
constexpr const char* status_interface = "org.a11y.Status";

}  // namespace

Status advertise_blocking() {
    auto bus = dbus::Bus::session();
    if (!bus) return bus.take_error();
    for (const char* property : {"ScreenReaderEnabled", "IsEnabled"}) {
        // A failed read counts as false: the property is written.
        auto reply = bus->get_property(launcher, launcher_path, status_interface, property);
        if (reply) {
            auto value = reply->read_variant("b", &dbus::Message::read_bool);
            if (value && *value) continue;
        }
        VESK_TRY(bus->set_property(launcher, launcher_path, status_interface, property, true));
    }
    return vesk_core::ok();
}

Status run_on_advertise_thread(const std::function<Status()>& work) {
    Status result;
    bool panicked = false;
    try {
        std::thread thread([&] {
            const std::string name(advertise_thread_kernel_name);
            pthread_setname_np(pthread_self(), name.c_str());
            try {
                result = work();
            } catch (...) {
                panicked = true;
            }
        });
        thread.join();
    } catch (const std::system_error& e) {
        return VeskError::spawn_failed(vesk_core::os_error_text(e.code().value()));
    }
    if (panicked) return VeskError::spawn_failed("a11y advertise thread panicked");
    return result;
}

Status advertise_once() {
    static std::once_flag advertised;
    // Later callers, and those that waited for the first, get success.
    Status result;
    std::call_once(advertised, [&] { result = run_on_advertise_thread(advertise_blocking); });
    return result;
}

}  // namespace vesk_state
