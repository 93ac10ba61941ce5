#include "driver/src/element_ops.hpp"
#include "state/tests/fake_atspi.hpp"

#include <gtest/gtest.h>

#include <functional>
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
using namespace fake_atspi;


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

struct Harness {
    FakeServices services;
    FakeInput input;
    FakeA11y a11y;
    std::pair<std::uint32_t, std::uint32_t> screen{1280, 800};
    ElementOps ops() const {
        auto size = [this]() -> Result<std::pair<std::uint32_t, std::uint32_t>> { return screen; };
        return ElementOps{services, input, a11y, size, std::chrono::milliseconds(0)};
    }
};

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

TEST(ClickElement, RightAndMiddleRefuseFramesWithoutAUsableCentre) {
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        Bounds frame;
        bool clicked;
    };
    const Case cases[] = {
        {{min, min, 1, 1}, false},            // far off the screen
        {{-1, -1, 0xffffffffu, 0xffffffffu}, false},  // extents read back as -1
        {{100, 100, 0, 20}, false},           // no width
        {{100, 100, 20, 0x80000000u}, false},  // height beyond the signed range
        {{1270, 790, 30, 30}, false},          // centre (1285, 805) beyond 1280x800
        {{-10, -10, 30, 30}, true},            // partly off, centre (5, 5) on screen
        {{1270, 790, 19, 19}, true},           // centre (1279, 799)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.x << "," << c.frame.y << "," << c.frame.w << "," << c.frame.h);
        Harness h;
        h.a11y.frame = c.frame;
        auto status = h.ops().click_element(app_pid, 7, MouseButton::Middle);
        EXPECT_EQ(status.ok(), c.clicked);
        EXPECT_EQ(h.input.clicks.size(), c.clicked ? 1u : 0u);
        if (!c.clicked) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().kind(), VeskError::Kind::InvalidArgument);
            EXPECT_EQ(status.error().detail().rfind("element 7 of pid 4242 has no usable on-screen frame (x ", 0), 0u)
                << status.error().detail();
        }
    }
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

TEST(TypeText, SearchThatRunsOutOfItsBudgetWritesNothing) {
    // Root, `fillers` unfocused children, then a focused node that takes no
    // text. Examined within the budget of 50000 nodes, it proves that the
    // focused widget does not take the typed text, which is then written;
    // beyond the budget the outcome is unknown and nothing is replaced.
    for (std::size_t fillers : {std::size_t{49998}, std::size_t{49999}}) {
        SCOPED_TRACE(fillers);
        Harness h;
        auto& w = h.services.world;
        w.nodes.reserve(fillers + 2);
        w.add({});
        for (std::size_t i = 0; i < fillers; ++i) w.add({}, 0);
        w.add({.state = focused, .interfaces = std::vector<std::string>{"org.a11y.atspi.Action"}}, 0);
        ASSERT_TRUE(h.ops().type_text(app_pid, "late").ok());
        EXPECT_EQ(h.input.typed, (std::vector<std::string>{"late"}));
        const bool reached = fillers + 2 <= vesk_state::atspi::WalkLimits{}.max_records;
        EXPECT_EQ(h.services.written, reached ? std::vector<std::string>{"late"} : std::vector<std::string>{});
        // The root's children are counted as soon as they are known.
        EXPECT_EQ(w.states_read, reached ? static_cast<int>(fillers + 2) : 1);
    }
}

// An application that does not answer the focus check: the key events are
// sent, nothing is written, and the call reports the application as not
// answering instead of success.
TEST(TypeText, AnUnansweredFocusCheckIsReported) {
    for (const bool children : {false, true}) {
        SCOPED_TRACE(children ? "GetChildren" : "GetState");
        Harness h;
        auto& w = h.services.world;
        w.add({.state_silent = !children, .children_silent = children});
        auto status = h.ops().type_text(app_pid, "text");
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(vesk_state::atspi::is_bounds_error(status.error())) << status.error().text();
        EXPECT_EQ(h.input.typed, (std::vector<std::string>{"text"}));
        EXPECT_TRUE(h.services.written.empty());
    }
}

// U+0000 cannot travel through accessibility: with a pid such text is
// refused before a key is sent; without one it goes to the key events alone.
TEST(TypeText, NulIsRefusedBeforeAnyKeyWhenAccessibilityMayWrite) {
    const std::string text("a\0bc", 4);
    Harness h;
    h.services.world.add({});
    auto status = h.ops().type_text(app_pid, text);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), VeskError::invalid_argument("text contains a NUL byte"));
    EXPECT_TRUE(h.input.typed.empty());
    EXPECT_EQ(h.services.calls, 0);

    Harness keys_only;
    ASSERT_TRUE(keys_only.ops().type_text(std::nullopt, text).ok());
    EXPECT_EQ(keys_only.input.typed, std::vector<std::string>{text});
}

}  // namespace
