#include "state/src/element_actions.hpp"

#include <gtest/gtest.h>

#include "state/tests/fake_atspi.hpp"

namespace {

using namespace fake_atspi;
using vesk_core::Bounds;
using namespace vesk_state::atspi;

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
    for (const auto& c : cases) EXPECT_EQ(choose_action(c.actions), c.chosen);
}

// The walked list and the live tree of an application with a menu bar:
// 0 application, 1 menu bar, 2 File, 3 Open (click, press), 4 Quit
// (activate), 5 Edit, 6 Open under Edit, 7 Press (Press).
struct MenuApp {
    FakeServices services;
    MenuApp() {
        auto& w = services.world;
        w.add({});
        const auto bar = w.add({}, 0);
        const auto file = w.add({}, bar);
        w.add({.interfaces = std::vector<std::string>{action_iface}, .actions = {"click", "press"}}, file);
        w.add({.interfaces = std::vector<std::string>{action_iface}, .actions = {"activate"}}, file);
        const auto edit = w.add({}, bar);
        w.add({.interfaces = std::vector<std::string>{action_iface}, .actions = {"click"}}, edit);
        w.add({.interfaces = std::vector<std::string>{action_iface}, .actions = {"Press"}}, edit);
        std::vector<Element> list = {
            named(0, std::nullopt, "application", {}, {}),   named(1, 0, "menu bar", {}, {}),
            named(2, 1, "menu", "File", {}),                 named(3, 2, "menu item", "Open", {"click", "press"}),
            named(4, 2, "menu item", "Quit", {"activate"}),  named(5, 1, "menu", "Edit", {"open"}),
            named(6, 5, "menu item", "Open", {"click"}),     named(7, 5, "menu item", "Press", {"Press"}),
        };
        services.walk = list;
    }
    static Element named(std::uint64_t index, std::optional<std::uint64_t> parent, std::string role,
                         std::optional<std::string> name, std::vector<std::string> actions) {
        Element e = element(index, std::move(role), std::move(actions));
        e.parent_index = parent;
        e.name = std::move(name);
        return e;
    }
};

TEST(InvokeMenu, ResolvesDirectChildrenAndInvokesTheFinalItem) {
    struct Case {
        std::vector<std::string> path;
        std::vector<std::int32_t> performed;  // action index on the final item
    };
    const Case cases[] = {
        {{" File ", "Open"}, {1}},   // trimmed; "press" preferred over the first action
        {{"File", "Quit\n"}, {0}},   // the only action
        {{"Edit", "Press"}, {0}},    // "Press" is not "press": the first action
        {{"Edit"}, {}},              // a menu can be the target too (see below)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.back());
        MenuApp app;
        auto status = invoke_menu(app.services, app_pid, c.path);
        if (c.performed.empty()) {
            // Edit's live node has no Action interface: nothing to invoke.
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error(), VeskError::not_supported());
        } else {
            ASSERT_TRUE(status.ok()) << status.error().text();
        }
        EXPECT_EQ(app.services.world.performed, c.performed);
    }
}

TEST(InvokeMenu, Refusals) {
    struct Case {
        const char* what;
        std::vector<std::string> path;
        std::string detail;
    };
    const Case cases[] = {
        {"empty path", {}, "menu path must not be empty"},
        {"case matters", {"file"}, "menu path not found at segment 0 (file): no entry named \"file\" under index 1"},
        {"second segment", {"File", "Exprot"},
         "menu path not found at segment 1 (File > Exprot): no entry named \"Exprot\" under index 2"},
        {"only direct children", {"Open"},
         "menu path not found at segment 0 (Open): no entry named \"Open\" under index 1"},
        {"segments shown untrimmed, the name escaped", {" File ", "Ex\"p\\\t"},
         "menu path not found at segment 1 ( File  > Ex\"p\\\t): no entry named \"Ex\\\"p\\\\\" under index 2"},
        {"an item without actions", {"File"}, "menu item \"File\" exposes no AT-SPI action to invoke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MenuApp app;
        auto status = invoke_menu(app.services, app_pid, c.path);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), VeskError::invalid_argument(c.detail));
        EXPECT_TRUE(app.services.world.performed.empty());
        EXPECT_EQ(app.services.calls, c.path.empty() ? 0 : 1);  // the walk at most
    }
}

TEST(InvokeMenu, FirstMenuBarAndNoMenuBar) {
    MenuApp two;
    auto& list = *two.services.walk;
    list.push_back(MenuApp::named(8, 0, "menu bar", {}, {}));
    list.push_back(MenuApp::named(9, 8, "menu item", "Solo", {"press"}));
    auto status = invoke_menu(two.services, app_pid, {"Solo"});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
              VeskError::invalid_argument("menu path not found at segment 0 (Solo): no entry named \"Solo\" under index 1"));

    MenuApp none;
    (*none.services.walk)[1].role = "Menu Bar";
    status = invoke_menu(none.services, app_pid, {"File"});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), VeskError::invalid_argument("pid 4242 has no application menu bar"));
}

TEST(InvokeAction, FindsTheNameOnTheLiveNode) {
    struct Case {
        const char* what;
        std::vector<std::string> live;
        std::optional<std::int32_t> count;
        std::optional<std::int32_t> performed;
    };
    const Case cases[] = {
        {"the lower of two equal names", {"jump", "press", "press"}, std::nullopt, 1},
        {"unreadable names are skipped", {"jump", "press"}, 3, 1},
        {"exact bytes", {"Press", "press "}, std::nullopt, std::nullopt},
        {"beyond NActions", {"jump", "press"}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServices s;
        s.world.add({});
        s.world.add({.interfaces = std::vector<std::string>{action_iface}, .actions = c.live, .action_count = c.count}, 0);
        auto status = invoke_action(s, app_pid, 1, "press");
        EXPECT_EQ(status.ok(), c.performed.has_value());
        EXPECT_EQ(s.world.performed, c.performed ? std::vector<std::int32_t>{*c.performed} : std::vector<std::int32_t>{});
    }
}

TEST(ElementFrame, FrameOfThePresentElementOrTheNotFoundText) {
    FakeServices s;
    Element framed = element(0, "push button", {});
    framed.frame = Bounds{-1, -1, 0xffffffffu, 0xffffffffu};
    s.walk = std::vector<Element>{framed, element(1, "label", {})};

    auto frame = element_frame(s, app_pid, 0);
    ASSERT_TRUE(frame.ok()) << frame.error().text();
    EXPECT_EQ(*frame, (Bounds{-1, -1, 0xffffffffu, 0xffffffffu}));  // as read; the click decides
    for (std::uint64_t index : {1, 2}) {
        auto missing = element_frame(s, app_pid, index);
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), VeskError::invalid_argument("element " + std::to_string(index) +
                                                               " not found for pid 4242"));
    }
    s.walk = VeskError::display_not_found("pid 4242");
    EXPECT_EQ(element_frame(s, app_pid, 0).error(), VeskError::display_not_found("pid 4242"));
}

}  // namespace
