// Finding a process's application on the accessibility bus, and walking
// its tree. Every lookup opens its own connections; nothing is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/src/error.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/atspi.hpp"
#include "state/src/atspi_bus.hpp"
#include "state/src/atspi_walk.hpp"

namespace vesk_state::atspi {

// The connections of a lookup and the application's root object, as the
// registry listed it.
struct Lookup {
    ConnectionPtr connection;
    AtspiObjectRef object;
};

// InvalidArgument "pid N is not running (...)" for a dead process (no bus
// traffic); SpawnFailed with the bus text when the accessibility bus cannot
// be reached or the registry not read; DisplayNotFound "pid N" when no
// registered application belongs to the process. The first match in the
// registry's order wins. The application is then reached over its own
// peer-to-peer connection when it offers one, else over the bus.
vesk_core::Result<Lookup> find_application(std::uint32_t pid);

// find_application as the seam's application object.
vesk_core::Result<std::unique_ptr<AtspiApplication>> app_accessible(std::uint32_t pid);

// The application's tree, with many calls in flight at once; the same
// records, numbering and bounds as walk() from its root.
vesk_core::Result<std::vector<Element>> walk_tree(std::uint32_t pid, const WalkLimits& limits = {});

}  // namespace vesk_state::atspi
