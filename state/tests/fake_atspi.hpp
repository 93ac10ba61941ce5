// An accessibility tree in memory behind the engine's service seam: nodes
// with their interfaces, states, children, actions and editable text, the
// bus daemon's process ids, and a walk list that the test sets. Every call
// that changes something is recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/src/a11y_services.hpp"
#include "state/src/atspi_walk.hpp"

namespace fake_atspi {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;
using vesk_state::AtspiObjectRef;
using vesk_state::atspi::Element;

inline constexpr std::uint32_t app_pid = 4242;
inline constexpr std::uint64_t focused = vesk_state::atspi_state_focused;
inline const std::string editable = "org.a11y.atspi.EditableText";
inline const std::string text_iface = "org.a11y.atspi.Text";
inline const std::string component_iface = "org.a11y.atspi.Component";
inline const std::string action_iface = "org.a11y.atspi.Action";

// One node of the fake accessibility tree.
struct NodeData {
    std::uint32_t pid = app_pid;
    std::uint64_t state = 0;
    bool state_fails = false;
    std::optional<std::vector<std::string>> interfaces = std::vector<std::string>{};  // nullopt: call fails
    std::optional<std::vector<std::size_t>> children = std::vector<std::size_t>{};    // nullopt: call fails
    bool unmakeable = false;
    std::vector<std::string> actions = {};
    std::optional<std::int32_t> action_count = std::nullopt;  // default: actions.size()
    Result<bool> answer = true;                               // of DoAction
    // Editable text: the node's text and the answers of the calls.
    std::string text = {};
    Result<bool> set_answer = true;
    Result<bool> delete_answer = true;
    Result<bool> insert_answer = true;
    bool count_fails = false;
    // Calls the node never answers.
    bool state_silent = false;
    bool children_silent = false;
};

// A tree of nodes addressed by the path "/n/<position>"; node 0 is the
// application's root.
struct World {
    std::vector<NodeData> nodes;
    mutable std::vector<std::int32_t> performed;
    // "set <node> <text>", "delete <node> <start> <end>",
    // "insert <node> <position> <text> <length>", "focus <node>".
    mutable std::vector<std::string> log;
    mutable int states_read = 0;
    // How many children each GetChildren call asked for at most.
    mutable std::vector<std::size_t> children_asked;

    std::size_t add(NodeData data, std::optional<std::size_t> parent = std::nullopt) {
        nodes.push_back(std::move(data));
        if (parent) nodes[*parent].children->push_back(nodes.size() - 1);
        return nodes.size() - 1;
    }
    static AtspiObjectRef ref(std::size_t i) { return {":1.5", "/n/" + std::to_string(i)}; }
    static std::size_t position(const AtspiObjectRef& r) { return std::stoul(r.path.substr(3)); }
};

class FakeNode final : public vesk_state::AtspiNode {
public:
    FakeNode(const World& world, std::size_t i) : world_(world), i_(i), ref_(World::ref(i)) {}
    const AtspiObjectRef& ref() const override { return ref_; }
    NodeData& data() const { return const_cast<World&>(world_).nodes[i_]; }

    Result<std::vector<std::string>> interfaces() const override {
        if (!data().interfaces) return VeskError::spawn_failed("GetInterfaces failed");
        return *data().interfaces;
    }
    Result<std::uint64_t> state() const override {
        ++world_.states_read;
        if (data().state_silent) return VeskError::no_reply("Method call timed out");
        if (data().state_fails) return VeskError::spawn_failed("GetState failed");
        return data().state;
    }
    Result<std::vector<AtspiObjectRef>> children(std::size_t max) const override {
        if (data().children_silent) return VeskError::no_reply("Method call timed out");
        if (!data().children) return VeskError::spawn_failed("GetChildren failed");
        world_.children_asked.push_back(max);
        std::vector<AtspiObjectRef> refs;
        for (auto c : *data().children) {
            if (refs.size() == max) break;
            refs.push_back(World::ref(c));
        }
        return refs;
    }
    Result<std::int32_t> action_count() const override {
        return data().action_count.value_or(static_cast<std::int32_t>(data().actions.size()));
    }
    Result<std::string> action_name(std::int32_t i) const override {
        if (i < 0 || static_cast<std::size_t>(i) >= data().actions.size()) return VeskError::spawn_failed("no action");
        return data().actions[static_cast<std::size_t>(i)];
    }
    Result<bool> do_action(std::int32_t i) const override {
        world_.performed.push_back(i);
        return data().answer;
    }
    Result<bool> set_text_contents(std::string_view text) const override {
        world_.log.push_back("set " + std::to_string(i_) + " " + std::string(text));
        if (data().set_answer.ok() && *data().set_answer) data().text = text;
        return data().set_answer;
    }
    Result<bool> delete_text(std::int32_t start, std::int32_t end) const override {
        world_.log.push_back("delete " + std::to_string(i_) + " " + std::to_string(start) + " " + std::to_string(end));
        if (data().delete_answer.ok() && *data().delete_answer) data().text.clear();
        return data().delete_answer;
    }
    Result<bool> insert_text(std::int32_t position, std::string_view text, std::int32_t length) const override {
        world_.log.push_back("insert " + std::to_string(i_) + " " + std::to_string(position) + " " +
                             std::string(text) + " " + std::to_string(length));
        // A toolkit reads `length` bytes of the text.
        const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(length, 0)));
        if (data().insert_answer.ok() && *data().insert_answer) data().text.insert(0, text.substr(0, n));
        return data().insert_answer;
    }
    Result<std::int32_t> character_count() const override {
        if (data().count_fails) return VeskError::spawn_failed("CharacterCount failed");
        return static_cast<std::int32_t>(data().text.size());
    }
    Result<bool> grab_focus() const override {
        world_.log.push_back("focus " + std::to_string(i_));
        return true;
    }

private:
    const World& world_;
    std::size_t i_;
    AtspiObjectRef ref_;
};

class FakeBus final : public vesk_state::AtspiBusDaemon {
public:
    explicit FakeBus(const World& world) : world_(world) {}
    std::optional<std::uint32_t> pid_of(const vesk_state::AtspiNode& node) const override {
        return world_.nodes[World::position(node.ref())].pid;
    }

private:
    const World& world_;
};

class FakeApp final : public vesk_state::AtspiApplication {
public:
    FakeApp(const World& world, std::optional<VeskError> root_error)
        : world_(world), object_(World::ref(0)), root_error_(std::move(root_error)) {}
    const AtspiObjectRef& object() const override { return object_; }
    Result<std::unique_ptr<vesk_state::AtspiNode>> node(const AtspiObjectRef& ref) const override {
        const std::size_t i = World::position(ref);
        if (i == 0 && root_error_) return *root_error_;
        if (world_.nodes[i].unmakeable) return VeskError::spawn_failed("no such object");
        return std::unique_ptr<vesk_state::AtspiNode>(new FakeNode(world_, i));
    }
    Result<std::unique_ptr<vesk_state::AtspiBusDaemon>> bus_daemon() const override {
        return std::unique_ptr<vesk_state::AtspiBusDaemon>(new FakeBus(world_));
    }

private:
    const World& world_;
    AtspiObjectRef object_;
    std::optional<VeskError> root_error_;
};

class FakeServices final : public vesk_state::A11yServices {
public:
    World world;
    Result<std::vector<Element>> walk = std::vector<Element>{};
    std::optional<VeskError> app_error;
    std::optional<VeskError> root_error;
    Status write_result = vesk_core::ok();
    mutable int calls = 0;  // every service call
    mutable std::vector<std::string> written;

    Result<std::vector<Element>> walk_tree(std::uint32_t pid) const override {
        ++calls;
        EXPECT_EQ(pid, app_pid);
        return walk;
    }
    Result<std::unique_ptr<vesk_state::AtspiApplication>> app_accessible(std::uint32_t pid) const override {
        ++calls;
        EXPECT_EQ(pid, app_pid);
        if (app_error) return *app_error;
        return std::unique_ptr<vesk_state::AtspiApplication>(new FakeApp(world, root_error));
    }
    Result<std::unique_ptr<vesk_state::AtspiNode>> walk_to_index(const vesk_state::AtspiNode& root,
                                                                 std::uint64_t index) const override {
        ++calls;
        // Pre-order from the root.
        std::vector<std::size_t> stack{World::position(root.ref())};
        std::uint64_t count = 0;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            if (count++ == index) return std::unique_ptr<vesk_state::AtspiNode>(new FakeNode(world, i));
            if (world.nodes[i].children_silent) return vesk_state::atspi::bounds_error(count);
            const auto& kids = *world.nodes[i].children;
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
        }
        return std::unique_ptr<vesk_state::AtspiNode>();
    }
    // Records the text; the engine's own write is tested on its own.
    Status type_into_editable(std::uint32_t pid, std::string_view text) const override {
        ++calls;
        EXPECT_EQ(pid, app_pid);
        written.emplace_back(text);
        return write_result;
    }
};

inline Element element(std::uint64_t index, std::string role, std::vector<std::string> actions,
                       bool actionable = true) {
    Element e;
    e.index = index;
    e.role = std::move(role);
    e.actions = std::move(actions);
    e.actionable = actionable;
    return e;
}

}  // namespace fake_atspi
