#include "state/src/atspi_lookup.hpp"

#include <string>
#include <utility>

#include "state/src/atspi_pipelined_walk.hpp"
#include "state/src/processes.hpp"

namespace vesk_state::atspi {
namespace {

using vesk_core::Result;
using vesk_core::VeskError;
namespace dbus = vesk_core::dbus;

// The accessibility bus's address from its launcher on the session bus.
Result<std::string> accessibility_address() {
    auto session = dbus::Bus::session();
    if (!session) return session.take_error();
    auto reply = session->call_method("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    if (!reply) return reply.take_error();
    return reply->read_string();
}

// A direct connection to the application, when it offers one. The address
// is the application's to choose, so only a Unix socket served by the
// application's own process is used, and only once it is set up within the
// call time-out: another transport could run a program or reach another
// machine, and a peer that never completes its set-up would hold every call.
std::optional<dbus::Bus> peer_connection(const dbus::Bus& bus, const AtspiObjectRef& app, std::uint32_t pid) {
    auto reply = bus.call_method(app.bus_name, app.path, "org.a11y.atspi.Application", "GetApplicationBusAddress");
    if (!reply) return std::nullopt;
    auto address = reply->read_string();
    if (!address || !dbus::single_unix_address(*address)) return std::nullopt;
    auto peer = dbus::Bus::peer(*address, dbus::call_timeout, static_cast<pid_t>(pid));
    if (!peer) return std::nullopt;
    return std::move(*peer);
}

}  // namespace

Result<Lookup> find_application(std::uint32_t pid) {
    if (!process_live(pid))
        return VeskError::invalid_argument("pid " + std::to_string(pid) +
                                           " is not running (the application may have exited)");
    auto address = accessibility_address();
    if (!address) return address.take_error();
    auto bus = dbus::Bus::at_address(*address);
    if (!bus) return bus.take_error();
    auto reply = bus->call_method("org.a11y.atspi.Registry", std::string(root_path), "org.a11y.atspi.Accessible",
                                  "GetChildren");
    if (!reply) return reply.take_error();
    auto children = reply->read_name_paths();
    if (!children) return children.take_error();
    for (auto& child : *children) {
        AtspiObjectRef ref{std::move(child.name), std::move(child.path)};
        if (pid_of(*bus, ref) != pid) continue;
        auto connection = std::make_shared<Connection>(Connection{std::move(*bus), std::nullopt, {}});
        if (auto peer = peer_connection(connection->bus, ref, pid)) {
            connection->peer = std::move(*peer);
            connection->peer_name = ref.bus_name;
        }
        return Lookup{std::move(connection), std::move(ref)};
    }
    return VeskError::display_not_found("pid " + std::to_string(pid));
}

Result<std::unique_ptr<AtspiApplication>> app_accessible(std::uint32_t pid) {
    auto found = find_application(pid);
    if (!found) return found.take_error();
    return make_application(std::move(found->connection), std::move(found->object));
}

Result<std::vector<Element>> walk_tree(std::uint32_t pid, const WalkLimits& limits) {
    auto found = find_application(pid);
    if (!found) return found.take_error();
    if (!usable_ref(found->object)) return VeskError::spawn_failed("invalid application reference");
    return pipelined_walk(found->connection, found->object, limits);
}

}  // namespace vesk_state::atspi
