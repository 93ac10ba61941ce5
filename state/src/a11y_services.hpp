// What the driver's element click and accessible text input need of the
// accessibility engine: the tree walk, the application lookup on the
// accessibility bus, live nodes with their Accessible and Action calls, and
// the accessible text write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "state/src/atspi.hpp"

namespace vesk_state {

// An object on the accessibility bus: the owner's bus name and the path.
struct AtspiObjectRef {
    std::string bus_name;
    std::string path;
};

// The AT-SPI state bit that marks the focused node.
inline constexpr std::uint64_t atspi_state_focused = std::uint64_t{1} << 12;
inline constexpr std::string_view atspi_accessible_interface = "org.a11y.atspi.Accessible";
inline constexpr std::string_view atspi_editable_text_interface = "org.a11y.atspi.EditableText";
inline constexpr std::string_view atspi_action_interface = "org.a11y.atspi.Action";
inline constexpr std::string_view atspi_text_interface = "org.a11y.atspi.Text";
inline constexpr std::string_view atspi_component_interface = "org.a11y.atspi.Component";
inline constexpr std::string_view atspi_value_interface = "org.a11y.atspi.Value";

// Whether a node's interfaces (as GetInterfaces names them) include
// `interface`.
inline bool has_interface(const std::vector<std::string>& interfaces, std::string_view interface) {
    return std::find(interfaces.begin(), interfaces.end(), interface) != interfaces.end();
}

// No limit on the child references read.
inline constexpr std::size_t all_children = SIZE_MAX;

// One live node, bound to the bus connection it was made on. Each call is
// one bus call; a failed call yields an error with the bus error's text, and
// a call the application left unanswered an error for which
// VeskError::is_no_reply() holds.
class AtspiNode {
public:
    virtual ~AtspiNode() = default;
    virtual const AtspiObjectRef& ref() const = 0;
    // org.a11y.atspi.Accessible.GetInterfaces
    virtual vesk_core::Result<std::vector<std::string>> interfaces() const = 0;
    // org.a11y.atspi.Accessible.GetState: the two 32-bit words of the state
    // set, the first as the low half.
    virtual vesk_core::Result<std::uint64_t> state() const = 0;
    // org.a11y.atspi.Accessible.GetChildren: the references that can be made
    // into nodes (not the null reference, valid names), in order, at most
    // `max` of them. A caller with room for n more nodes asks for n + 1 to
    // learn that there are more, without holding a list of any length.
    virtual vesk_core::Result<std::vector<AtspiObjectRef>> children(std::size_t max = all_children) const = 0;
    // org.a11y.atspi.Action: NActions, GetName(i), DoAction(i). do_action
    // fails when the answer is not a boolean.
    virtual vesk_core::Result<std::int32_t> action_count() const = 0;
    virtual vesk_core::Result<std::string> action_name(std::int32_t i) const = 0;
    virtual vesk_core::Result<bool> do_action(std::int32_t i) const = 0;
    // org.a11y.atspi.EditableText: SetTextContents(text), DeleteText(start,
    // end), InsertText(position, text, length); each answers the boolean
    // reply.
    virtual vesk_core::Result<bool> set_text_contents(std::string_view text) const = 0;
    virtual vesk_core::Result<bool> delete_text(std::int32_t start, std::int32_t end) const = 0;
    virtual vesk_core::Result<bool> insert_text(std::int32_t position, std::string_view text,
                                                std::int32_t length) const = 0;
    // org.a11y.atspi.Text property CharacterCount.
    virtual vesk_core::Result<std::int32_t> character_count() const = 0;
    // org.a11y.atspi.Component.GrabFocus.
    virtual vesk_core::Result<bool> grab_focus() const = 0;

    // The reads of the tree walk. A node that does not offer one answers
    // NotSupported, which the walk treats as any failed call.
    // org.a11y.atspi.Accessible.GetRole: the role number.
    virtual vesk_core::Result<std::uint32_t> role() const { return vesk_core::VeskError::not_supported(); }
    // org.a11y.atspi.Accessible properties Name and Description.
    virtual vesk_core::Result<std::string> name() const { return vesk_core::VeskError::not_supported(); }
    virtual vesk_core::Result<std::string> description() const { return vesk_core::VeskError::not_supported(); }
    // org.a11y.atspi.Component.GetExtents in screen coordinates; the width
    // and height are kept bit for bit (-1 reads as 4294967295).
    virtual vesk_core::Result<vesk_core::Bounds> extents() const { return vesk_core::VeskError::not_supported(); }
    // org.a11y.atspi.Text.GetText(start, end).
    virtual vesk_core::Result<std::string> text(std::int32_t, std::int32_t) const {
        return vesk_core::VeskError::not_supported();
    }
    // org.a11y.atspi.Value property CurrentValue.
    virtual vesk_core::Result<double> current_value() const { return vesk_core::VeskError::not_supported(); }
    // A node for a reference that children() gave, on this node's
    // connection; no bus call. Fails for the null reference.
    virtual vesk_core::Result<std::unique_ptr<AtspiNode>> node_for(const AtspiObjectRef&) const {
        return vesk_core::VeskError::not_supported();
    }
};

// The bus daemon (org.freedesktop.DBus) on an accessibility connection.
class AtspiBusDaemon {
public:
    virtual ~AtspiBusDaemon() = default;
    // GetConnectionUnixProcessID of the node's bus name; nothing when the
    // call fails.
    virtual std::optional<std::uint32_t> pid_of(const AtspiNode& node) const = 0;
};

// The result of an application lookup: the accessibility bus connection
// that the lookup opened and the application's object on it.
class AtspiApplication {
public:
    virtual ~AtspiApplication() = default;
    virtual const AtspiObjectRef& object() const = 0;
    // A node for an object on this connection; SpawnFailed with the bus
    // error's text when it cannot be made.
    virtual vesk_core::Result<std::unique_ptr<AtspiNode>> node(const AtspiObjectRef& ref) const = 0;
    // SpawnFailed with the bus error's text when the proxy cannot be made.
    virtual vesk_core::Result<std::unique_ptr<AtspiBusDaemon>> bus_daemon() const = 0;
};

class A11yServices {
public:
    virtual ~A11yServices() = default;
    // The application's tree in pre-order, each element's index its
    // position; bounded in nodes and time.
    virtual vesk_core::Result<std::vector<atspi::Element>> walk_tree(std::uint32_t pid) const = 0;
    // The application of a live process on the accessibility bus;
    // InvalidArgument when the process is not running, DisplayNotFound
    // "pid N" when no application belongs to it.
    virtual vesk_core::Result<std::unique_ptr<AtspiApplication>> app_accessible(std::uint32_t pid) const = 0;
    // The node at `index` of the same pre-order walk from `root`; nothing
    // when the walk ends before it; the bounds error when the application
    // stops answering or the walk's time runs out.
    virtual vesk_core::Result<std::unique_ptr<AtspiNode>> walk_to_index(const AtspiNode& root,
                                                                        std::uint64_t index) const = 0;
    // Focuses the application's first text field and sets its whole text.
    virtual vesk_core::Status type_into_editable(std::uint32_t pid, std::string_view text) const = 0;
};

// The services of the accessibility engine of this build.
const A11yServices& atspi_services();

}  // namespace vesk_state
