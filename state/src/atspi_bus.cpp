#include "state/src/atspi_bus.hpp"

#include <string>
#include <unordered_map>
#include <utility>

namespace vesk_state::atspi {
namespace {

using vesk_core::Result;
using vesk_core::VeskError;
namespace dbus = vesk_core::dbus;


class BusNode final : public AtspiNode {
public:
    BusNode(ConnectionPtr connection, AtspiObjectRef ref) : c_(std::move(connection)), ref_(std::move(ref)) {}

    const AtspiObjectRef& ref() const override { return ref_; }

    Result<std::vector<std::string>> interfaces() const override {
        auto reply = call(atspi_accessible_interface, "GetInterfaces");
        if (!reply) return reply.take_error();
        return reply->read_strings();
    }
    Result<std::uint64_t> state() const override {
        auto reply = call(atspi_accessible_interface, "GetState");
        if (!reply) return reply.take_error();
        return read_state(*reply);
    }
    Result<std::vector<AtspiObjectRef>> children(std::size_t max) const override {
        auto reply = call(atspi_accessible_interface, "GetChildren");
        if (!reply) return reply.take_error();
        return read_children(*reply, max);
    }
    Result<std::int32_t> action_count() const override {
        return property_i32(atspi_action_interface, "NActions");
    }
    Result<std::string> action_name(std::int32_t i) const override {
        auto reply = call(atspi_action_interface, "GetName", i);
        if (!reply) return reply.take_error();
        return reply->read_string();
    }
    Result<bool> do_action(std::int32_t i) const override {
        return boolean(call(atspi_action_interface, "DoAction", i));
    }
    Result<bool> set_text_contents(std::string_view text) const override {
        return boolean(call(atspi_editable_text_interface, "SetTextContents", text));
    }
    Result<bool> delete_text(std::int32_t start, std::int32_t end) const override {
        return boolean(call(atspi_editable_text_interface, "DeleteText", start, end));
    }
    Result<bool> insert_text(std::int32_t position, std::string_view text, std::int32_t length) const override {
        return boolean(call(atspi_editable_text_interface, "InsertText", position, text, length));
    }
    Result<std::int32_t> character_count() const override {
        return property_i32(atspi_text_interface, "CharacterCount");
    }
    Result<bool> grab_focus() const override { return boolean(call(atspi_component_interface, "GrabFocus")); }

    Result<std::uint32_t> role() const override {
        auto reply = call(atspi_accessible_interface, "GetRole");
        if (!reply) return reply.take_error();
        return reply->read_u32();
    }
    Result<std::string> name() const override { return property_string(atspi_accessible_interface, "Name"); }
    Result<std::string> description() const override {
        return property_string(atspi_accessible_interface, "Description");
    }
    Result<vesk_core::Bounds> extents() const override {
        auto reply = call(atspi_component_interface, "GetExtents", std::uint32_t{0});
        if (!reply) return reply.take_error();
        return read_extents(*reply);
    }
    Result<std::string> text(std::int32_t start, std::int32_t end) const override {
        auto reply = call(atspi_text_interface, "GetText", start, end);
        if (!reply) return reply.take_error();
        return reply->read_string();
    }
    Result<double> current_value() const override {
        auto reply = bus().get_property(ref_.bus_name, ref_.path, atspi_value_interface, "CurrentValue");
        if (!reply) return reply.take_error();
        return reply->read_variant("d", &dbus::Message::read_double);
    }
    Result<std::unique_ptr<AtspiNode>> node_for(const AtspiObjectRef& ref) const override {
        return make_node(c_, ref);
    }

private:
    const dbus::Bus& bus() const { return c_->route(ref_.bus_name); }

    template <typename... Args>
    dbus::Reply call(std::string_view interface, const char* member, const Args&... args) const {
        return bus().call_method(ref_.bus_name, ref_.path, interface, member, args...);
    }
    static Result<bool> boolean(dbus::Reply reply) {
        if (!reply) return reply.take_error();
        return reply->read_bool();
    }
    Result<std::int32_t> property_i32(std::string_view interface, const char* property) const {
        auto reply = bus().get_property(ref_.bus_name, ref_.path, interface, property);
        if (!reply) return reply.take_error();
        return reply->read_variant("i", &dbus::Message::read_i32);
    }
    Result<std::string> property_string(std::string_view interface, const char* property) const {
        auto reply = bus().get_property(ref_.bus_name, ref_.path, interface, property);
        if (!reply) return reply.take_error();
        return reply->read_variant("s", &dbus::Message::read_string);
    }

    ConnectionPtr c_;
    AtspiObjectRef ref_;
};

// Most nodes of a tree share their application's bus name, and a unique
// name is never given to another connection: each unique name's process is
// asked once, and only an answer is kept.
class BusDaemon final : public AtspiBusDaemon {
public:
    explicit BusDaemon(ConnectionPtr connection) : c_(std::move(connection)) {}
    std::optional<std::uint32_t> pid_of(const AtspiNode& node) const override {
        const AtspiObjectRef& ref = node.ref();
        if (ref.path == null_path) return std::nullopt;
        if (auto known = pids_.find(ref.bus_name); known != pids_.end()) return known->second;
        auto pid = atspi::pid_of(c_->bus, ref);
        if (pid && ref.bus_name.starts_with(':')) pids_.emplace(ref.bus_name, *pid);
        return pid;
    }

private:
    ConnectionPtr c_;
    mutable std::unordered_map<std::string, std::uint32_t> pids_;
};

class BusApplication final : public AtspiApplication {
public:
    BusApplication(ConnectionPtr connection, AtspiObjectRef object)
        : c_(std::move(connection)), object_(std::move(object)) {}
    const AtspiObjectRef& object() const override { return object_; }
    Result<std::unique_ptr<AtspiNode>> node(const AtspiObjectRef& ref) const override { return make_node(c_, ref); }
    Result<std::unique_ptr<AtspiBusDaemon>> bus_daemon() const override {
        return std::unique_ptr<AtspiBusDaemon>(new BusDaemon(c_));
    }

private:
    ConnectionPtr c_;
    AtspiObjectRef object_;
};

}  // namespace

Result<std::uint64_t> read_state(dbus::Message& reply) {
    auto words = reply.read_u32s();
    if (!words) return words.take_error();
    std::uint64_t bits = 0;
    if (words->size() > 0) bits |= (*words)[0];
    if (words->size() > 1) bits |= std::uint64_t{(*words)[1]} << 32;
    return bits;
}

Result<vesk_core::Bounds> read_extents(dbus::Message& reply) {
    auto rect = reply.read_rect();
    if (!rect) return rect.take_error();
    return vesk_core::Bounds{rect->x, rect->y, static_cast<std::uint32_t>(rect->w),
                             static_cast<std::uint32_t>(rect->h)};
}

Result<std::vector<AtspiObjectRef>> read_children(dbus::Message& reply, std::size_t max) {
    std::vector<AtspiObjectRef> out;
    if (max == 0) return out;
    VESK_TRY(reply.read_name_paths([&](std::string_view name, std::string_view path) {
        AtspiObjectRef ref{std::string(name), std::string(path)};
        if (usable_ref(ref)) out.push_back(std::move(ref));
        return out.size() < max;
    }));
    return out;
}

bool usable_ref(const AtspiObjectRef& ref) {
    return ref.path != null_path && !ref.path.empty() && ref.path.size() <= max_path_bytes &&
           dbus::valid_bus_name(ref.bus_name);
}

Result<std::unique_ptr<AtspiNode>> make_node(const ConnectionPtr& connection, const AtspiObjectRef& ref) {
    if (ref.path == null_path) return VeskError::spawn_failed("the null reference has no object");
    if (!usable_ref(ref)) return VeskError::spawn_failed("invalid object reference " + ref.bus_name + " " + ref.path);
    return std::unique_ptr<AtspiNode>(new BusNode(connection, ref));
}

std::optional<std::uint32_t> pid_of(const dbus::Bus& bus, const AtspiObjectRef& ref) {
    if (ref.path == null_path || !dbus::valid_bus_name(ref.bus_name)) return std::nullopt;
    auto reply = bus.call_method("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", ref.bus_name);
    if (!reply) return std::nullopt;
    auto pid = reply->read_u32();
    if (!pid) return std::nullopt;
    return *pid;
}

std::unique_ptr<AtspiApplication> make_application(ConnectionPtr connection, AtspiObjectRef object) {
    return std::make_unique<BusApplication>(std::move(connection), std::move(object));
}

}  // namespace vesk_state::atspi
