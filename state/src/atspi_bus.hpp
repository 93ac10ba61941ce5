// The accessibility engine's objects on real buses: the connections of one
// application lookup, and live nodes, applications and the bus daemon that
// talk through them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/dbus.hpp"
#include "state/src/a11y_services.hpp"

namespace vesk_state::atspi {

// The path of the AT-SPI null reference, whatever its bus name.
inline constexpr std::string_view null_path = "/org/a11y/atspi/null";
inline constexpr std::string_view root_path = "/org/a11y/atspi/accessible/root";

// The connections of one lookup: the accessibility bus, and a direct
// connection to the application when it offered one. Used on one thread
// only; shared by the nodes made on it.
struct Connection {
    vesk_core::dbus::Bus bus;
    std::optional<vesk_core::dbus::Bus> peer;
    // The bus name of the application that the peer connection reaches.
    std::string peer_name;

    // The connection that serves objects of the bus name.
    const vesk_core::dbus::Bus& route(const std::string& bus_name) const {
        return peer && bus_name == peer_name ? *peer : bus;
    }
};
using ConnectionPtr = std::shared_ptr<Connection>;

// The longest object path of a usable reference: far beyond any real
// toolkit's, so that a list of references cannot hold texts of any length.
inline constexpr std::size_t max_path_bytes = 1024;

// Whether a reference can be made into a node: not the null reference, a
// path of at most max_path_bytes, and a valid bus name.
bool usable_ref(const AtspiObjectRef& ref);

// A live node for the reference on the connection; SpawnFailed when the
// reference is unusable. Makes no call.
vesk_core::Result<std::unique_ptr<AtspiNode>> make_node(const ConnectionPtr& connection, const AtspiObjectRef& ref);

// The process that owns the reference's bus name, asked of the bus daemon
// on `bus`; nothing for the null reference, an invalid name or any failure.
std::optional<std::uint32_t> pid_of(const vesk_core::dbus::Bus& bus, const AtspiObjectRef& ref);

// Decoders of the replies the walk reads, shared by every way of walking.
// GetState: two words, the first the low half.
vesk_core::Result<std::uint64_t> read_state(vesk_core::dbus::Message& reply);
// GetExtents: x and y as they are, width and height bit for bit.
vesk_core::Result<vesk_core::Bounds> read_extents(vesk_core::dbus::Message& reply);
// GetChildren: the references that can be made into nodes, in order, at
// most `max`; the rest of the list is not read.
vesk_core::Result<std::vector<AtspiObjectRef>> read_children(vesk_core::dbus::Message& reply,
                                                             std::size_t max = all_children);

// The lookup result: the connections and the application's object.
std::unique_ptr<AtspiApplication> make_application(ConnectionPtr connection, AtspiObjectRef object);

}  // namespace vesk_state::atspi
