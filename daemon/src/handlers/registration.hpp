// Entering displays into the daemon state's maps and taking them out again.
// Each map's lock is held only for its own insert or removal, never two at
// once: `displays` first, then `drivers`, then `zoom`.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/src/driver.hpp"
#include "core/src/error.hpp"
#include "daemon/src/handlers/state.hpp"

namespace vesk_daemon::handlers {

enum class WhenRegistered {
    Replace,  // the entry under the id is dropped and the new one stored
    Keep,     // the entry under the id stays and nothing is stored
};

// Stores the display, then its driver, under the id. Returns false when the
// id was registered already and `when_registered` is Keep; nothing is
// changed then.
bool register_display(const DaemonState& state, const std::string& id, std::shared_ptr<LockedDisplay> display,
                      std::shared_ptr<vesk_core::Driver> driver, WhenRegistered when_registered);

// Removes the id from `displays` if it still maps to `display`, and only
// then its driver and zoom context as well, so a later registration under
// the same id is left alone. Returns whether anything was removed.
bool unregister_display(const DaemonState& state, const std::string& id,
                        const std::shared_ptr<LockedDisplay>& display);

// The display's X name, copied with its mutex held.
std::string display_name_of(LockedDisplay& display);

// The registered display that a call's DisplayIdArgs name, with its id and
// X name. The reader's error, or DisplayNotFound with the id.
struct NamedDisplay {
    std::string id;
    std::shared_ptr<LockedDisplay> display;
    std::string name;
};
vesk_core::Result<NamedDisplay> display_of_call(const DaemonState& state, const nlohmann::json& arguments);

}  // namespace vesk_daemon::handlers
