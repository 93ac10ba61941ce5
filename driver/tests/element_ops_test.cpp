#include "driver/src/element_ops.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vesk_core::Bounds;
using vesk_core::MouseButton;
using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;
using vesk_driver::ElementOps;
using vesk_state::AtspiObjectRef;
using vesk_state::atspi::Element;

constexpr std::uint32_t app_pid = 4242;
constexpr std::uint64_t focused = vesk_state::atspi_state_focused;
const std::string editable = "org.a11y.atspi.EditableText";
const std::string action_iface = "org.a11y.atspi.Action";

struct Click {
    std::int32_t x, y;
    MouseButton button;
    std::uint32_t count;
    bool operator==(const Click&) const = default;
};

class FakeInput final : public vesk_core::InputDriver {
public:
    mutable std::vector<Click> clicks;
    mutable std::vector<std::string> typed;
    std::optional<VeskError> type_error;

    Status click(std::int32_t x, std::int32_t y, MouseButton b, std::uint32_t count) const override {
        clicks.push_back({x, y, b, count});
        return vesk_core::ok();
    }
    Status move_mouse(std::int32_t, std::int32_t) const override { return vesk_core::ok(); }
    Status scroll(std::int32_t, std::int32_t) const override { return vesk_core::ok(); }
    Status drag(std::int32_t, std::int32_t, std::int32_t, std::int32_t) const override { return vesk_core::ok(); }
    Status type_text(std::optional<std::uint32_t>, std::string_view text) const override {
        if (type_error) return *type_error;
        typed.emplace_back(text);
        return vesk_core::ok();
    }
    Status key(std::string_view, const std::vector<std::string>&) const override { return vesk_core::ok(); }
    Result<std::pair<std::int32_t, std::int32_t>> get_cursor_position() const override {
        return std::pair<std::int32_t, std::int32_t>{0, 0};
    }
};

class FakeA11y final : public vesk_core::A11yDriver {
public:
    Result<Bounds> frame = VeskError::invalid_argument("element 0 not found for pid 4242");
    mutable int frame_calls = 0;

    Result<vesk_core::WindowState> get_window_state(std::uint32_t, std::uint32_t, bool, bool) const override {
        return VeskError::not_supported();
    }
    Result<vesk_core::DesktopOverview> get_desktop_overview() const override { return VeskError::not_supported(); }
    Status set_value(std::uint32_t, std::uint64_t, std::string_view) const override {
        return VeskError::not_supported();
    }
    Result<Bounds> element_frame(std::uint32_t, std::uint64_t) const override {
        ++frame_calls;
        return frame;
    }
    Status invoke_menu(std::uint32_t, const std::vector<std::string>&) const override {
        return VeskError::not_supported();
    }
    Result<vesk_core::VerificationResult> verify_state(std::uint32_t,
                                                       const std::vector<vesk_core::StateExpectation>&) const override {
        return VeskError::not_supported();
    }
};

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
    Result<bool> answer = true;
};

// A tree of nodes addressed by the path "/n/<position>"; node 0 is the
// application's root.
struct World {
    std::vector<NodeData> nodes;
    mutable std::vector<std::int32_t> performed;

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
    const NodeData& data() const { return world_.nodes[i_]; }
    std::size_t position() const { return i_; }

    Result<std::vector<std::string>> interfaces() const override {
        if (!data().interfaces) return VeskError::spawn_failed("GetInterfaces failed");
        return *data().interfaces;
    }
    Result<std::uint64_t> state() const override {
        if (data().state_fails) return VeskError::spawn_failed("GetState failed");
        return data().state;
    }
    Result<std::vector<AtspiObjectRef>> children() const override {
        if (!data().children) return VeskError::spawn_failed("GetChildren failed");
        std::vector<AtspiObjectRef> refs;
        for (auto c : *data().children) refs.push_back(World::ref(c));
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
    Result<bool> set_text_contents(std::string_view) const override { return VeskError::not_supported(); }
    Result<bool> delete_text(std::int32_t, std::int32_t) const override { return VeskError::not_supported(); }
    Result<bool> insert_text(std::int32_t, std::string_view, std::int32_t) const override {
        return VeskError::not_supported();
    }
    Result<std::int32_t> character_count() const override { return VeskError::not_supported(); }
    Result<bool> grab_focus() const override { return VeskError::not_supported(); }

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
    std::unique_ptr<vesk_state::AtspiNode> walk_to_index(const vesk_state::AtspiNode& root,
                                                         std::uint64_t index) const override {
        ++calls;
        // Pre-order from the root.
        std::vector<std::size_t> stack{World::position(root.ref())};
        std::uint64_t count = 0;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            if (count++ == index) return std::make_unique<FakeNode>(world, i);
            const auto& kids = *world.nodes[i].children;
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
        }
        return nullptr;
    }
    Status type_into_editable(std::uint32_t pid, std::string_view text) const override {
        ++calls;
        EXPECT_EQ(pid, app_pid);
        written.emplace_back(text);
        return write_result;
    }
};

Element element(std::uint64_t index, std::string role, std::vector<std::string> actions, bool actionable = true) {
    Element e;
    e.index = index;
    e.role = std::move(role);
    e.actions = std::move(actions);
    e.actionable = actionable;
    return e;
}

struct Harness {
    FakeServices services;
    FakeInput input;
    FakeA11y a11y;
    ElementOps ops() const { return ElementOps{services, input, a11y, std::chrono::milliseconds(0)}; }
};

TEST(ChooseAction, FirstAcceptableNameWins) {
    using V = std::vector<std::string>;
    struct Case {
        V actions;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{"showMenu", "Expand or contract"}, "Expand or contract"},
        {{"jump", "menu"}, "jump"},
        {{"Press", "click"}, "Press"},
        {{"menu", "ACTIVATE"}, "ACTIVATE"},
        {{"doubleClick", "press"}, "doubleClick"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vesk_driver::choose_action(c.actions), c.chosen);
}

TEST(FrameCentre, HalvesTowardZeroInSignedArithmetic) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    struct Case {
        Bounds frame;
        std::pair<std::int32_t, std::int32_t> centre;
    };
    const Case cases[] = {
        {{10, 20, 5, 7}, {12, 23}},
        {{-10, -3, 5, 1}, {-8, -3}},
        {{0, 0, 0xffffffffu, 0xfffffffdu}, {0, -1}},  // sizes read as -1 and -3
        {{max, 0, 4, 0}, {std::numeric_limits<std::int32_t>::min() + 1, 0}},  // wraps, no overflow
    };
    for (const auto& c : cases) EXPECT_EQ(vesk_driver::frame_centre(c.frame), c.centre);
}

TEST(ClickElement, RightAndMiddleClickTheFrameCentreWithoutWalking) {
    for (auto button : {MouseButton::Right, MouseButton::Middle}) {
        Harness h;
        h.a11y.frame = Bounds{10, 20, 5, 7};
        ASSERT_TRUE(h.ops().click_element(app_pid, 3, button).ok());
        EXPECT_EQ(h.input.clicks, (std::vector<Click>{{12, 23, button, 1}}));
        EXPECT_EQ(h.services.calls, 0);  // the actionable flag is never consulted
    }
    Harness h;
    auto status = h.ops().click_element(app_pid, 0, MouseButton::Right);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), VeskError::invalid_argument("element 0 not found for pid 4242"));
    EXPECT_TRUE(h.input.clicks.empty());
}

TEST(ClickElement, LeftClickRefusals) {
    struct Case {
        const char* what;
        std::uint64_t index;
        VeskError error;
    };
    const Case cases[] = {
        {"index equal to the count", 3, VeskError::invalid_argument("element 3 not found (total: 3)")},
        {"index far beyond", 1000000, VeskError::invalid_argument("element 1000000 not found (total: 3)")},
        {"passive element", 1,
         VeskError::invalid_argument(
             "suspected_noop: element 1 (label) is not actionable; use a coordinate click instead")},
        {"actionable without action names", 2, VeskError::not_supported()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.services.walk = std::vector<Element>{element(0, "push button", {"press"}),
                                               element(1, "label", {"press"}, false), element(2, "push button", {})};
        auto status = h.ops().click_element(app_pid, c.index, MouseButton::Left);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.error);
        EXPECT_EQ(h.services.calls, 1);  // only the walk
        EXPECT_TRUE(h.services.world.performed.empty());
    }
}

// A root with one push button below it (index 1) offering `live_actions`.
Harness button_app(std::vector<std::string> walked_actions, std::vector<std::string> live_actions) {
    Harness h;
    h.services.walk = std::vector<Element>{element(0, "application", {}), element(1, "push button", walked_actions)};
    h.services.world.add({});
    NodeData button;
    button.interfaces = std::vector<std::string>{"org.a11y.atspi.Accessible", action_iface};
    button.actions = std::move(live_actions);
    h.services.world.add(std::move(button), 0);
    return h;
}

TEST(ClickElement, LeftClickPerformsTheChosenActionOfTheLiveNode) {
    Harness h = button_app({"showMenu", "Expand or contract"}, {"showMenu", "Expand or contract"});
    h.services.world.nodes[1].answer = false;  // false still counts as done
    auto status = h.ops().click_element(app_pid, 1, MouseButton::Left);
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_EQ(h.services.world.performed, (std::vector<std::int32_t>{1}));
    EXPECT_TRUE(h.input.clicks.empty());
}

TEST(ClickElement, LeftClickFailuresOnTheLiveNode) {
    struct Case {
        const char* what;
        std::function<void(Harness&)> change;
        VeskError error;
    };
    const Case cases[] = {
        {"name no longer offered", [](Harness& h) { h.services.world.nodes[1].actions = {"jump"}; },
         VeskError::not_supported()},
        {"no node at the index", [](Harness& h) { h.services.world.nodes[0].children->clear(); },
         VeskError::not_supported()},
        {"no Action interface",
         [](Harness& h) { h.services.world.nodes[1].interfaces = std::vector<std::string>{"x"}; },
         VeskError::not_supported()},
        {"unreadable interfaces", [](Harness& h) { h.services.world.nodes[1].interfaces.reset(); },
         VeskError::not_supported()},
        {"negative action count", [](Harness& h) { h.services.world.nodes[1].action_count = -1; },
         VeskError::not_supported()},
        {"DoAction fails",
         [](Harness& h) { h.services.world.nodes[1].answer = VeskError::spawn_failed("not a boolean"); },
         VeskError::not_supported()},
        {"application lookup fails",
         [](Harness& h) { h.services.app_error = VeskError::display_not_found("pid 4242"); },
         VeskError::display_not_found("pid 4242")},
        {"root node cannot be made",
         [](Harness& h) { h.services.root_error = VeskError::spawn_failed("org.freedesktop.DBus.Error.Failed"); },
         VeskError::spawn_failed("org.freedesktop.DBus.Error.Failed")},
        {"walk fails",
         [](Harness& h) {
             h.services.walk = VeskError::invalid_argument("pid 4242 is not running (the application may have exited)");
         },
         VeskError::invalid_argument("pid 4242 is not running (the application may have exited)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h = button_app({"press"}, {"press"});
        c.change(h);
        auto status = h.ops().click_element(app_pid, 1, MouseButton::Left);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.error);
        const bool performed_expected = std::string(c.what) == "DoAction fails";
        EXPECT_EQ(h.services.world.performed.size(), performed_expected ? 1u : 0u);
    }
}

TEST(TypeText, KeyEventsAloneWithoutPidOrWhenTypingFails) {
    Harness plain;
    ASSERT_TRUE(plain.ops().type_text(std::nullopt, "hello").ok());
    EXPECT_EQ(plain.input.typed, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(plain.services.calls, 0);

    Harness failing;
    failing.input.type_error = VeskError::invalid_argument("no keysym for character U+E000");
    auto status = failing.ops().type_text(app_pid, "\xee\x80\x80");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), VeskError::invalid_argument("no keysym for character U+E000"));
    EXPECT_EQ(failing.services.calls, 0);
}

TEST(TypeText, FocusedEditableCheckDecidesTheAccessibleWrite) {
    struct Case {
        const char* what;
        std::function<void(World&)> build;
        bool written;
    };
    const std::vector<std::string> editable_ifaces{"org.a11y.atspi.Text", editable};
    const Case cases[] = {
        {"focused editable child", [&](World& w) {
             w.add({});
             w.add({.state = focused, .interfaces = editable_ifaces}, 0);
         }, false},
        {"focused but not editable", [&](World& w) {
             w.add({});
             w.add({.state = focused}, 0);
         }, true},
        {"no focused node", [&](World& w) {
             w.add({});
             w.add({.interfaces = editable_ifaces}, 0);
         }, true},
        {"a later sibling subtree holds the focused editable node", [&](World& w) {
             w.add({});
             w.add({.state = focused}, 0);
             const auto b = w.add({}, 0);
             w.add({.state = focused | 1, .interfaces = editable_ifaces}, b);
         }, false},
        {"a focused root that is not editable decides at once", [&](World& w) {
             w.add({.state = focused});
             w.add({.state = focused, .interfaces = editable_ifaces}, 0);
         }, true},
        {"subtrees of other processes are not entered", [&](World& w) {
             w.add({});
             w.add({.pid = 1, .state = focused, .interfaces = editable_ifaces}, 0);
         }, true},
        {"children that cannot be made are skipped", [&](World& w) {
             w.add({});
             w.add({.state = focused, .interfaces = editable_ifaces, .unmakeable = true}, 0);
             w.add({.state = focused, .interfaces = editable_ifaces}, 0);
         }, false},
        {"a failed GetState counts as not focused", [&](World& w) {
             w.add({});
             const auto a = w.add({.state = focused, .state_fails = true, .interfaces = editable_ifaces}, 0);
             w.add({.state = focused, .interfaces = editable_ifaces}, a);
         }, false},
        {"unreadable children end the branch", [&](World& w) {
             w.add({.children = std::nullopt});
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.build(h.services.world);
        ASSERT_TRUE(h.ops().type_text(app_pid, "text").ok());
        EXPECT_EQ(h.input.typed, (std::vector<std::string>{"text"}));
        EXPECT_EQ(h.services.written, c.written ? std::vector<std::string>{"text"} : std::vector<std::string>{});
    }
}

TEST(TypeText, FailedCheckKeepsTheTypedTextAndTheWriteErrorComesBack) {
    {
        Harness h;  // the process has exited
        h.services.app_error = VeskError::invalid_argument("pid 4242 is not running (the application may have exited)");
        ASSERT_TRUE(h.ops().type_text(app_pid, "x").ok());
        EXPECT_TRUE(h.services.written.empty());
    }
    {
        Harness h;  // focused node whose interfaces cannot be read
        h.services.world.add({.state = focused, .interfaces = std::nullopt});
        ASSERT_TRUE(h.ops().type_text(app_pid, "x").ok());
        EXPECT_TRUE(h.services.written.empty());
    }
    {
        Harness h;
        h.services.world.add({});
        h.services.write_result = VeskError::invalid_argument("pid 4242 exposes no editable element");
        auto status = h.ops().type_text(app_pid, "x");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), VeskError::invalid_argument("pid 4242 exposes no editable element"));
    }
}

TEST(TypeText, SearchStopsAfterItsNodeBudget) {
    // Root, `fillers` unfocused children, then the focused editable one: it
    // is examined only while the budget of 50000 nodes lasts.
    for (std::size_t fillers : {std::size_t{49998}, std::size_t{49999}}) {
        SCOPED_TRACE(fillers);
        Harness h;
        auto& w = h.services.world;
        w.nodes.reserve(fillers + 2);
        w.add({});
        for (std::size_t i = 0; i < fillers; ++i) w.add({}, 0);
        w.add({.state = focused, .interfaces = std::vector<std::string>{editable}}, 0);
        ASSERT_TRUE(h.ops().type_text(app_pid, "late").ok());
        const bool reached = fillers + 2 <= vesk_driver::focused_search_budget;
        EXPECT_EQ(h.services.written.empty(), reached);
    }
}

}  // namespace
