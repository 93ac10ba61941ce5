#include "state/src/text_writing.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "state/tests/fake_atspi.hpp"

namespace {

using namespace fake_atspi;
using namespace vesk_state::atspi;

// Five characters, one of them two bytes long; and a text mixing one-, two-
// and three-byte characters (13 characters, 17 bytes).
const std::string accented = "h\xc3\xa9llo";
const std::string mixed = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93";

// 0 application, 1 entry (EditableText, Text) holding "old", 2 button.
struct EntryApp {
    FakeServices services;
    EntryApp() {
        auto& w = services.world;
        w.add({});
        w.add({.interfaces = std::vector<std::string>{text_iface, editable}, .text = "old"}, 0);
        w.add({.interfaces = std::vector<std::string>{action_iface}}, 0);
        services.walk = std::vector<Element>{element(0, "application", {}, false), element(1, "entry", {}),
                                             element(2, "push button", {"press"})};
    }
    NodeData& entry() { return services.world.nodes[1]; }
};

TEST(SetValue, WritesTheWholeTextExactly) {
    struct Case {
        const char* what;
        std::function<void(NodeData&)> change;
        std::string text;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"SetTextContents", [](NodeData&) {}, mixed, {"set 1 " + mixed}},
        {"replacement after a false answer", [](NodeData& n) { n.set_answer = false; }, mixed,
         {"set 1 " + mixed, "delete 1 0 3", "insert 1 0 " + mixed + " 17"}},
        {"replacement after a failed call",
         [](NodeData& n) { n.set_answer = VeskError::spawn_failed("org.freedesktop.DBus.Error.UnknownMethod"); },
         accented, {"set 1 " + accented, "delete 1 0 3", "insert 1 0 " + accented + " 6"}},
        {"empty text on the replacement path", [](NodeData& n) { n.set_answer = false; }, "",
         {"set 1 ", "delete 1 0 3", "insert 1 0  0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EntryApp app;
        c.change(app.entry());
        auto status = set_value(app.services, app_pid, 1, c.text);
        ASSERT_TRUE(status.ok()) << status.error().text();
        EXPECT_EQ(app.services.world.log, c.log);
        EXPECT_EQ(app.entry().text, c.text);  // read back whole, never cut short
    }
}

TEST(SetValue, Refusals) {
    struct Case {
        const char* what;
        std::uint64_t index;
        std::function<void(EntryApp&)> change;
        VeskError error;
        std::string text_after;
    };
    const Case cases[] = {
        {"index equal to the count", 3, [](EntryApp&) {}, VeskError::invalid_argument("element 3 not found (total: 3)"),
         "old"},
        {"passive element", 0, [](EntryApp&) {},
         VeskError::invalid_argument("suspected_noop: element 0 (application) is not actionable"), "old"},
        {"no EditableText", 2, [](EntryApp&) {}, VeskError::not_supported(), "old"},
        {"interfaces unreadable", 1, [](EntryApp& a) { a.entry().interfaces.reset(); }, VeskError::not_supported(),
         "old"},
        {"no node at the index", 1, [](EntryApp& a) { a.services.world.nodes[0].children->clear(); },
         VeskError::not_supported(), "old"},
        {"no Text for the replacement", 1,
         [](EntryApp& a) {
             a.entry().set_answer = false;
             a.entry().interfaces = std::vector<std::string>{editable};
         },
         VeskError::not_supported(), "old"},
        {"count unreadable", 1,
         [](EntryApp& a) {
             a.entry().set_answer = false;
             a.entry().count_fails = true;
         },
         VeskError::not_supported(), "old"},
        {"DeleteText false", 1,
         [](EntryApp& a) {
             a.entry().set_answer = false;
             a.entry().delete_answer = false;
         },
         VeskError::not_supported(), "old"},
        {"InsertText false leaves the element emptied", 1,
         [](EntryApp& a) {
             a.entry().set_answer = false;
             a.entry().insert_answer = false;
         },
         VeskError::not_supported(), ""},
        {"walk error", 1,
         [](EntryApp& a) { a.services.walk = VeskError::display_not_found("pid 4242"); },
         VeskError::display_not_found("pid 4242"), "old"},
        {"application object unusable", 1,
         [](EntryApp& a) { a.services.root_error = VeskError::spawn_failed("Connection refused"); },
         VeskError::spawn_failed("Connection refused"), "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EntryApp app;
        c.change(app);
        auto status = set_value(app.services, app_pid, c.index, "new");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.error);
        EXPECT_EQ(app.entry().text, c.text_after);
    }
}

TEST(TypeIntoEditable, WritesTheFirstTextLikeElementAfterFocusingIt) {
    // 0 application, 1 "Entry" (not a text role by its case), 2 password
    // text without Component, 3 focused entry with Component.
    struct Case {
        const char* what;
        bool component;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"with Component", true, {"focus 2", "set 2 " + mixed}},
        {"without Component", false, {"set 2 " + mixed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServices s;
        auto& w = s.world;
        std::vector<std::string> ifaces{text_iface, editable};
        if (c.component) ifaces.push_back(component_iface);
        w.add({});
        w.add({.interfaces = std::vector<std::string>{text_iface, editable, component_iface}}, 0);
        w.add({.interfaces = ifaces}, 0);
        w.add({.state = focused, .interfaces = std::vector<std::string>{text_iface, editable, component_iface}}, 0);
        s.walk = std::vector<Element>{element(0, "application", {}), element(1, "Entry", {}),
                                      element(2, "password text", {}, false), element(3, "entry", {})};
        auto status = type_into_editable(s, app_pid, mixed);
        ASSERT_TRUE(status.ok()) << status.error().text();
        EXPECT_EQ(w.log, c.log);
    }

    FakeServices none;
    none.walk = std::vector<Element>{element(0, "application", {}), element(1, "label", {})};
    auto status = type_into_editable(none, app_pid, "x");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), VeskError::invalid_argument("pid 4242 exposes no editable element"));
    EXPECT_EQ(none.calls, 1);
}

TEST(FocusedIsEditable, AnExhaustedBudgetIsNoAnswer) {
    // A root with three unfocused children: four nodes to examine. The
    // children count as soon as they are known, so a budget one short ends
    // the search right after the root, without holding them.
    struct Case {
        std::size_t budget;
        FocusedEditable answer;
        int states_read;
        std::size_t children_asked;
    };
    for (const Case c : {Case{4, FocusedEditable::No, 4, 4}, Case{3, FocusedEditable::Unknown, 1, 3}}) {
        SCOPED_TRACE(c.budget);
        FakeServices s;
        s.world.add({});
        for (int i = 0; i < 3; ++i) s.world.add({}, 0);
        vesk_state::atspi::WalkLimits limits;
        limits.max_records = c.budget;
        auto answer = focused_is_editable(s, app_pid, limits);
        ASSERT_TRUE(answer.ok()) << answer.error().text();
        EXPECT_EQ(*answer, c.answer);
        EXPECT_EQ(s.world.states_read, c.states_read);
        ASSERT_FALSE(s.world.children_asked.empty());
        EXPECT_EQ(s.world.children_asked.front(), c.children_asked);
    }
}

TEST(FocusedIsEditable, DeepTreesNeedNoCallStack) {
    // A chain far deeper than a thread's stack could hold frames for.
    constexpr std::size_t depth = 300000;
    FakeServices s;
    s.world.nodes.reserve(depth);
    s.world.add({});
    for (std::size_t i = 1; i + 1 < depth; ++i) s.world.add({}, i - 1);
    s.world.add({.state = focused, .interfaces = std::vector<std::string>{editable}}, depth - 2);
    vesk_state::atspi::WalkLimits limits;
    limits.max_records = depth;
    auto answer = focused_is_editable(s, app_pid, limits);
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_EQ(*answer, FocusedEditable::Yes);
}

TEST(FocusedIsEditable, LookupFailuresAreErrors) {
    FakeServices gone;
    gone.app_error = VeskError::invalid_argument("pid 4242 is not running (the application may have exited)");
    EXPECT_EQ(focused_is_editable(gone, app_pid).error(), *gone.app_error);

    FakeServices unreadable;
    unreadable.world.add({});
    unreadable.world.add({.state = focused, .interfaces = std::nullopt}, 0);
    EXPECT_EQ(focused_is_editable(unreadable, app_pid).error(), VeskError::not_supported());
}

}  // namespace
