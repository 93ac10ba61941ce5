// The display tools: create, destroy, attach, detach and info.
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "daemon/src/handlers/display_id.hpp"
#include "daemon/src/handlers/lookup.hpp"
#include "core/src/nul_check.hpp"
#include "daemon/src/handlers/preview_title.hpp"
#include "daemon/src/handlers/registration.hpp"
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"
#include "driver/src/default_driver.hpp"
#include "preview/src/panel.hpp"
#include "runtime/src/clipboard.hpp"
#include "runtime/src/xserver.hpp"

namespace vesk_daemon::handlers {
namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 800;
constexpr std::uint32_t kDepth = 24;
// How many display numbers a creation tries when others are taken.
constexpr int kNumberAttempts = 8;

Json display_result(const std::string& name, const std::string& id) {
    return Json{{"display", name}, {"display_id", id}};
}

// Undoes a creation whose VNC server could not be started: the caller never
// learns the id, so nothing of the display may stay behind.
void roll_back_creation(const DaemonState& state, ClientSession& session, const std::string& id,
                        const std::string& name, const std::shared_ptr<LockedDisplay>& display) {
    state.preview->close(id);
    {
        std::lock_guard guard(display->mutex);
        (void)display->display.destroy();
    }
    unregister_display(state, id, display);
    session.owned_displays.erase(id);
    state.runtime->clipboard->stop(name);
}

bool is_external(LockedDisplay& display) {
    std::lock_guard guard(display.mutex);
    return display.display.external;
}

}  // namespace

ToolValue create_display(const DaemonState& state, ClientSession& session, const Json& arguments) {
    auto args = tools::parse_args<tools::DisplayCreateArgs>(arguments);
    if (!args) return args.take_error();
    const bool preview = args->preview.value_or(true);

    const std::string id = new_display_id();
    // A number held by an X server that is not ours is skipped; numbers are
    // never reused within one run.
    std::string name;
    auto created = [&]() -> vesk_core::Result<vesk_runtime::Display> {
        for (int attempt = 1;; ++attempt) {
            name = ":" + std::to_string(state.runtime->take_display_number());
            auto display = vesk_runtime::Display::create(id, name, kWidth, kHeight, kDepth);
            if (display || attempt == kNumberAttempts || !vesk_runtime::xserver::display_number_taken(display.error()))
                return display;
        }
    }();
    if (!created) return created.take_error();

    state.runtime->ensure_desktop_spoke();
    state.runtime->clipboard->start_spoke(name);

    auto driver = vesk_driver::DefaultDriver::create(name);
    if (!driver) {
        // `created` goes out of scope with its window manager and X server.
        state.runtime->clipboard->stop(name);
        return driver.take_error();
    }

    if (preview) {
        const std::string title = preview_title(session.client_name, args->name);
        auto opened = state.preview->open(id, name, title);
        if (!opened) std::cerr << ("preview unavailable for " + id + ": " + opened.error().text() + "\n") << std::flush;
    }

    auto display = std::make_shared<LockedDisplay>(std::move(created).value());
    register_display(state, id, display, std::move(driver).value(), WhenRegistered::Replace);
    if (!args->persistent) session.owned_displays.insert(id);

    auto port = state.vnc->start(name);
    if (!port) {
        roll_back_creation(state, session, id, name, display);
        return port.take_error();
    }
    state.preview->set_vnc_port(id, *port, state.vnc->password_file_of(name).value_or(""));
    return display_result(name, id);
}

ToolValue destroy_display(const DaemonState& state, ClientSession& session, const Json& arguments) {
    auto found = display_of_call(state, arguments);
    if (!found) return found.take_error();
    const auto& [id, display, name] = *found;

    state.preview->close(id);
    {
        std::lock_guard guard(display->mutex);
        VESK_TRY(display->display.destroy());
    }
    unregister_display(state, id, display);
    state.runtime->clipboard->stop(name);
    state.vnc->stop(name);
    session.owned_displays.erase(id);
    return Json{{"success", true}};
}

ToolValue attach_display(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::DisplayIdArgs>(arguments);
    if (!args) return args.take_error();
    const std::string& name = args->display_id;
    VESK_TRY(vesk_core::refuse_nul("display_id", name));

    // Attaching again keeps the entry there is, and with it the applications
    // launched into it.
    if (auto existing = find_display(state, name); existing && is_external(**existing))
        return display_result(name, name);

    state.runtime->ensure_desktop_spoke();
    auto attached = vesk_runtime::Display::attach(name, name);
    if (!attached) return attached.take_error();
    auto driver = vesk_driver::DefaultDriver::create(name);
    if (!driver) return driver.take_error();

    auto display = std::make_shared<LockedDisplay>(std::move(attached).value());
    // Another connection may have attached the same name meanwhile.
    if (!register_display(state, name, display, std::move(driver).value(), WhenRegistered::Keep))
        return display_result(name, name);
    state.runtime->clipboard->start_spoke(name);
    return display_result(name, name);
}

ToolValue detach_display(const DaemonState& state, const Json& arguments) {
    auto found = display_of_call(state, arguments);
    if (!found) return found.take_error();
    const auto& [id, display, name] = *found;
    if (!is_external(*display))
        return vesk_core::VeskError::invalid_argument("cannot detach a drovane display; use vesk_display_destroy");
    // Its thumbnail goes first, as with destroy: it would go on showing a
    // display that the daemon no longer knows.
    state.preview->close(id);
    // A detach that lost a race to another one leaves the spoke to whoever
    // attached the name since.
    if (unregister_display(state, id, display)) state.runtime->clipboard->stop(name);
    return Json{{"success", true}};
}

ToolValue display_info(const DaemonState& state, const Json& arguments) {
    auto args = tools::parse_args<tools::DisplayIdArgs>(arguments);
    if (!args) return args.take_error();
    auto display = find_display(state, args->display_id);
    if (!display) return display.take_error();
    vesk_runtime::DisplayInfo info;
    {
        std::lock_guard guard((*display)->mutex);
        info = (*display)->display.info();
    }
    return Json{{"app_count", info.app_count}, {"display", info.name}, {"height", info.height}, {"width", info.width}};
}

}  // namespace vesk_daemon::handlers
