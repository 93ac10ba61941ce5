#include "state/src/verification.hpp"

#include <gtest/gtest.h>

#include "state/tests/fake_atspi.hpp"

namespace {

using namespace fake_atspi;
using namespace vesk_state::atspi;
using vesk_core::ElementExpectation;
using vesk_core::StateExpectation;
using vesk_core::WindowExpectation;
using vesk_state::ManagedWindow;

TEST(WindowOutcome, TitlesOfThePidsWindowsAndWhetherOneMatches) {
    const std::vector<ManagedWindow> windows = {
        {1, app_pid, "Untitled - Notes"},
        {2, 99, "Notes of another process"},
        {3, std::nullopt, "Notes without pid"},
        {4, app_pid, "Say \"hi\"\\\n"},
    };
    struct Case {
        std::optional<std::string> title_contains;
        std::uint32_t pid;
        Outcome outcome;
    };
    const std::string both = "windows: [\"Untitled - Notes\", \"Say \\\"hi\\\"\\\\\\n\"]";
    const Case cases[] = {
        {"Notes", app_pid, {true, both}},
        {"notes", app_pid, {false, both}},      // case-sensitive
        {std::nullopt, app_pid, {true, both}},
        {"", app_pid, {true, both}},
        {"\"hi\"", app_pid, {true, both}},
        {std::nullopt, 5, {false, "no window for this pid"}},
        {"Notes", 99, {true, "windows: [\"Notes of another process\"]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title_contains.value_or("(none)"));
        EXPECT_EQ(window_outcome(windows, c.pid, WindowExpectation{true, c.title_contains}), c.outcome);
    }
}

TEST(ElementOutcome, RoleIgnoresAsciiCaseLabelIsExact) {
    Element save_as = element(3, "push button", {"press"});
    save_as.name = "Save As";
    Element box = element(4, "check box", {"toggle"});
    box.name = "Wrap";
    Element nameless = element(5, "label", {});
    const std::vector<Element> list{element(0, "application", {}), save_as, box, nameless};

    struct Case {
        std::optional<std::string> role, label;
        bool satisfied;
    };
    const Case cases[] = {
        {"Check Box", std::nullopt, true}, {" check box", std::nullopt, false}, {std::nullopt, "Save", true},
        {std::nullopt, "save", false},     {"PUSH BUTTON", "As", true},         {"label", "", false},
        {std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role.value_or("-") + "/" + c.label.value_or("-"));
        const Outcome o = element_outcome(list, ElementExpectation{c.role, c.label});
        EXPECT_EQ(o, (Outcome{c.satisfied, c.satisfied ? "matching element found" : "no matching element"}));
    }
    EXPECT_EQ(element_outcome(std::vector<Element>{}, ElementExpectation{}), (Outcome{false, "no matching element"}));
    EXPECT_EQ(element_outcome(VeskError::invalid_argument("pid 4242 is not running (the application may have exited)"),
                              ElementExpectation{}),
              (Outcome{false, "a11y tree unavailable: invalid argument: pid 4242 is not running (the application "
                              "may have exited)"}));
}

TEST(VerifyState, EveryPredicateCountsAndNoXWithoutAWindowPredicate) {
    // No X server answers on this display: only a window predicate opens it.
    const std::string gone = ":65534";
    FakeServices s;
    Element ok = element(1, "entry", {});
    ok.name = "query";
    s.walk = std::vector<Element>{element(0, "application", {}), ok};

    auto empty = verify_state(s, gone, app_pid, {});
    ASSERT_TRUE(empty.ok()) << empty.error().text();
    EXPECT_EQ(empty->status, "satisfied");
    EXPECT_EQ(empty->results,
              (std::vector<Outcome>{{true, "no window predicate"}, {true, "no element predicate"}}));
    EXPECT_EQ(s.calls, 0);

    // Both element predicates are checked against the one walk.
    const std::vector<StateExpectation> elements_only = {
        {std::nullopt, ElementExpectation{"entry", "que"}},
        {std::nullopt, ElementExpectation{"application", std::nullopt}},
    };
    auto satisfied = verify_state(s, gone, app_pid, elements_only);
    ASSERT_TRUE(satisfied.ok()) << satisfied.error().text();
    EXPECT_EQ(satisfied->status, "satisfied");
    EXPECT_EQ(satisfied->results,
              (std::vector<Outcome>{{true, "no window predicate"}, {true, "matching element found"}}));
    EXPECT_EQ(s.calls, 1);

    const std::vector<StateExpectation> unsatisfied_second = {
        {std::nullopt, ElementExpectation{"entry", "que"}},
        {std::nullopt, ElementExpectation{"slider", std::nullopt}},
    };
    auto second = verify_state(s, gone, app_pid, unsatisfied_second);
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(second->status, "unsatisfied");
    EXPECT_EQ(second->results, (std::vector<Outcome>{{true, "no window predicate"}, {false, "no matching element"}}));
    EXPECT_EQ(s.calls, 2);

    const std::vector<StateExpectation> unsatisfied_first = {{std::nullopt, ElementExpectation{"slider", {}}},
                                                             {std::nullopt, ElementExpectation{"entry", {}}}};
    auto unsatisfied = verify_state(s, gone, app_pid, unsatisfied_first);
    ASSERT_TRUE(unsatisfied.ok());
    EXPECT_EQ(unsatisfied->status, "unsatisfied");
    EXPECT_EQ(unsatisfied->results[1], (Outcome{false, "no matching element"}));

    auto window = verify_state(s, gone, app_pid, {{WindowExpectation{true, std::nullopt}, std::nullopt}});
    ASSERT_FALSE(window.ok());
    EXPECT_EQ(window.error().kind(), VeskError::Kind::DisplayUnavailable);
}

}  // namespace
