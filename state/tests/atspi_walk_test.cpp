// The tree walk's records, numbering and bounds, and the index lookup, on
// trees of stand-in nodes: every call's answer (or failure) is chosen per
// node, and every call made is logged.
#include "state/src/atspi_walk.hpp"
#include "core/src/cancel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using vesk_core::Bounds;
using vesk_core::Result;
using vesk_core::VeskError;
using vesk_state::AtspiNode;
using vesk_state::AtspiObjectRef;
using vesk_state::atspi::Element;
namespace atspi = vesk_state::atspi;

constexpr int null_child = -1;
const std::string component = "org.a11y.atspi.Component";
const std::string action = "org.a11y.atspi.Action";
const std::string text = "org.a11y.atspi.Text";
const std::string value = "org.a11y.atspi.Value";
const std::string editable = "org.a11y.atspi.EditableText";

std::uint64_t bits(std::initializer_list<unsigned> numbers) {
    std::uint64_t s = 0;
    for (unsigned n : numbers) s |= std::uint64_t{1} << n;
    return s;
}

// What one node answers; nothing means the call fails.
struct Answers {
    std::optional<std::uint32_t> role = 67;  // "unknown"
    std::optional<std::string> name = std::nullopt;
    std::optional<std::string> description = std::string();
    std::optional<std::uint64_t> state = bits({atspi::state_enabled});
    std::optional<std::vector<std::string>> interfaces = std::vector<std::string>{};
    std::optional<Bounds> extents = std::nullopt;
    std::optional<std::int32_t> action_count = std::nullopt;
    std::vector<std::optional<std::string>> action_names = {};
    std::optional<std::int32_t> char_count = std::nullopt;
    std::optional<std::string> text = std::nullopt;
    std::optional<double> current_value = std::nullopt;
    std::optional<std::vector<int>> children = std::vector<int>{};
    // Children beyond `children`: this many more references to node
    // `repeated_child`, made only as far as they are read.
    std::size_t repeated = 0;
    int repeated_child = 0;
    // Calls (as logged, without arguments) that the node never answers.
    std::vector<std::string> unanswered = {};
};

struct Tree {
    std::vector<Answers> nodes;
    mutable std::vector<std::string> log;
    // How many children each GetChildren call asked for at most.
    mutable std::vector<std::size_t> children_asked = {};
};

template <typename T>
Result<T> answer(const std::optional<T>& v) {
    if (v) return *v;
    return VeskError::spawn_failed("call failed");
}

// The logged name of a call, without its arguments.
std::string call_name(const std::string& logged) { return logged.substr(0, logged.find(' ')); }

class Node final : public AtspiNode {
public:
    Node(const Tree& tree, std::size_t i) : tree_(tree), i_(i), ref_{":1.1", "/n/" + std::to_string(i)} {}
    const AtspiObjectRef& ref() const override { return ref_; }
    const Answers& answers() const { return tree_.nodes[i_]; }
    // Logs the call; whether the node leaves it unanswered.
    bool log(const std::string& call) const {
        tree_.log.push_back(std::to_string(i_) + " " + call);
        const auto& silent = answers().unanswered;
        return std::find(silent.begin(), silent.end(), call_name(call)) != silent.end();
    }
    static VeskError no_answer() { return VeskError::no_reply("Method call timed out"); }

    Result<std::vector<std::string>> interfaces() const override {
        if (log("GetInterfaces")) return no_answer();
        return answer(answers().interfaces);
    }
    Result<std::uint64_t> state() const override {
        if (log("GetState")) return no_answer();
        return answer(answers().state);
    }
    Result<std::vector<AtspiObjectRef>> children(std::size_t max) const override {
        if (log("GetChildren")) return no_answer();
        tree_.children_asked.push_back(max);
        if (!answers().children) return VeskError::spawn_failed("call failed");
        // As the bus reads them: the null reference left out, at most `max`.
        std::vector<AtspiObjectRef> refs;
        for (int c : *answers().children) {
            if (refs.size() == max) break;
            if (c != null_child) refs.push_back({":1.1", "/n/" + std::to_string(c)});
        }
        for (std::size_t k = 0; k < answers().repeated && refs.size() < max; ++k)
            refs.push_back({":1.1", "/n/" + std::to_string(answers().repeated_child)});
        return refs;
    }
    Result<std::int32_t> action_count() const override {
        if (log("NActions")) return no_answer();
        return answer(answers().action_count);
    }
    Result<std::string> action_name(std::int32_t i) const override {
        if (log("GetName " + std::to_string(i))) return no_answer();
        if (i < 0 || static_cast<std::size_t>(i) >= answers().action_names.size()) return VeskError::spawn_failed("no");
        return answer(answers().action_names[static_cast<std::size_t>(i)]);
    }
    Result<bool> do_action(std::int32_t) const override { return VeskError::not_supported(); }
    Result<bool> set_text_contents(std::string_view) const override { return VeskError::not_supported(); }
    Result<bool> delete_text(std::int32_t, std::int32_t) const override { return VeskError::not_supported(); }
    Result<bool> insert_text(std::int32_t, std::string_view, std::int32_t) const override {
        return VeskError::not_supported();
    }
    Result<std::int32_t> character_count() const override {
        if (log("CharacterCount")) return no_answer();
        return answer(answers().char_count);
    }
    Result<bool> grab_focus() const override { return VeskError::not_supported(); }
    Result<std::uint32_t> role() const override {
        if (log("GetRole")) return no_answer();
        return answer(answers().role);
    }
    Result<std::string> name() const override {
        if (log("Name")) return no_answer();
        return answer(answers().name);
    }
    Result<std::string> description() const override {
        if (log("Description")) return no_answer();
        return answer(answers().description);
    }
    Result<Bounds> extents() const override {
        if (log("GetExtents")) return no_answer();
        return answer(answers().extents);
    }
    Result<std::string> text(std::int32_t start, std::int32_t end) const override {
        if (log("GetText " + std::to_string(start) + " " + std::to_string(end))) return no_answer();
        return answer(answers().text);
    }
    Result<double> current_value() const override {
        if (log("CurrentValue")) return no_answer();
        return answer(answers().current_value);
    }
    Result<std::unique_ptr<AtspiNode>> node_for(const AtspiObjectRef& ref) const override {
        if (ref.path == "/org/a11y/atspi/null") return VeskError::spawn_failed("null reference");
        return std::unique_ptr<AtspiNode>(new Node(tree_, std::stoul(ref.path.substr(3))));
    }

private:
    const Tree& tree_;
    std::size_t i_;
    AtspiObjectRef ref_;
};

// The node that walk_to_index found, or nothing; a failure fails the test.
std::unique_ptr<AtspiNode> found(Result<std::unique_ptr<AtspiNode>> result) {
    EXPECT_TRUE(result) << result.error().text();
    return result ? std::move(*result) : nullptr;
}

// The one record of a tree of one node.
Element record_of(const Answers& answers, std::vector<std::string>* log = nullptr) {
    Tree tree{{answers}, {}};
    auto records = atspi::walk(Node(tree, 0));
    EXPECT_TRUE(records);
    if (log) *log = tree.log;
    return records->at(0);
}

TEST(RoleNames, NumbersMapToTheirNames) {
    const std::pair<std::uint32_t, std::string_view> cases[] = {
        {0, "invalid"},        {7, "check box"},    {8, "check menu item"}, {29, "label"},
        {37, "page tab"},      {38, "page tab list"}, {43, "button"},        {61, "text"},
        {75, "application"},   {77, "editbar"},     {79, "entry"},          {116, "static"},
        {129, "push button menu"}, {130, ""},       {std::numeric_limits<std::uint32_t>::max(), ""},
    };
    for (const auto& [number, name] : cases) EXPECT_EQ(atspi::role_name(number), name) << number;
    // Every number below 130 has a name, and no two share one.
    std::vector<std::string_view> all;
    for (std::uint32_t n = 0; n < 130; ++n) {
        EXPECT_FALSE(atspi::role_name(n).empty()) << n;
        all.push_back(atspi::role_name(n));
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(NumberText, ShortestDecimalWithoutExponent) {
    const std::pair<double, std::string> cases[] = {
        {50.0, "50"},
        {0.25, "0.25"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {1.0 / 3.0, "0.3333333333333333"},
        {9007199254740993.0, "9007199254740992"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& [v, expected] : cases) EXPECT_EQ(atspi::number_text(v), expected) << expected;
    // What it writes reads back as the same double.
    for (double v : {0.1 + 0.2, 1e300, 2.5e-300, 6.02214076e23})
        EXPECT_EQ(std::stod(atspi::number_text(v)), v) << atspi::number_text(v);
}

TEST(IsIndexable, Rules) {
    struct Case {
        std::string role;
        bool actions, editable, value, selectable, frame;
        std::optional<bool> enabled;
        bool expected;
    };
    const Case cases[] = {
        {"button", false, false, false, false, true, true, true},      // enabled button with a frame
        {"push button", false, false, false, false, true, true, true},
        {" Button\t", false, false, false, false, true, true, true},   // trimmed, case ignored
        {"button", false, false, false, false, false, true, false},    // no frame, nothing else
        {"button", false, false, false, false, true, false, false},    // disabled
        {"button", false, false, false, false, true, std::nullopt, false},
        {"label", true, true, true, true, true, true, false},          // decorative, whatever it has
        {"static text", true, false, false, false, false, true, false},
        {"\u00a0Icon", true, false, false, false, false, true, false},  // Unicode space trimmed
        {"", true, false, false, false, false, true, true},            // an empty role is not decorative
        {"text", false, true, false, false, false, true, true},
        {"slider", false, false, true, false, false, true, true},
        {"list item", false, false, false, true, false, true, true},
        {"menu item", true, false, false, false, false, std::nullopt, false},
        {"panel", false, false, false, false, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(atspi::is_indexable(c.role, c.actions, c.editable, c.value, c.selectable, c.frame, c.enabled),
                  c.expected)
            << "'" << c.role << "'";
}

TEST(WalkRecords, EachReadAndItsDefault) {
    const Bounds frame{10, 20, 30, 40};
    struct Case {
        const char* what;
        Answers answers;
        std::function<void(const Element&)> check;
    };
    const std::string long_text(10000, 'x');
    const Case cases[] = {
        {"GetRole failing: empty role, not decorative",
         {.role = std::nullopt, .interfaces = std::vector{action}, .action_count = 1, .action_names = {"go"}},
         [](const Element& e) {
             EXPECT_EQ(e.role, "");
             EXPECT_TRUE(e.actionable);
         }},
        {"enabled button with a frame and nothing else",
         {.role = 43, .interfaces = std::vector{component}, .extents = frame},
         [&](const Element& e) {
             EXPECT_EQ(e.frame, frame);
             EXPECT_TRUE(e.actionable);
         }},
        {"button whose extents fail", {.role = 43, .interfaces = std::vector{component}},
         [](const Element& e) {
             EXPECT_FALSE(e.frame);
             EXPECT_FALSE(e.actionable);
         }},
        {"button without Component", {.role = 43, .extents = frame},
         [](const Element& e) {
             EXPECT_FALSE(e.frame);
             EXPECT_FALSE(e.actionable);
         }},
        {"extents of -1",
         {.role = 43, .interfaces = std::vector{component}, .extents = Bounds{-1, -1, 0xffffffffu, 0xffffffffu}},
         [](const Element& e) {
             EXPECT_EQ(e.frame, (Bounds{-1, -1, 4294967295u, 4294967295u}));
             EXPECT_TRUE(e.actionable);
         }},
        {"label with actions",
         {.role = 29, .interfaces = std::vector{action}, .action_count = 1, .action_names = {"click"}},
         [](const Element& e) {
             EXPECT_EQ(e.actions, std::vector<std::string>{"click"});
             EXPECT_FALSE(e.actionable);
         }},
        {"GetState failing",
         {.role = 43, .state = std::nullopt, .interfaces = std::vector{action, component}, .extents = frame,
          .action_count = 1, .action_names = {"click"}},
         [](const Element& e) {
             EXPECT_FALSE(e.enabled);
             EXPECT_FALSE(e.checked);
             EXPECT_FALSE(e.selected);
             EXPECT_FALSE(e.actionable);
         }},
        {"SENSITIVE without ENABLED", {.state = bits({atspi::state_sensitive})},
         [](const Element& e) { EXPECT_EQ(e.enabled, true); }},
        {"neither", {.state = 0}, [](const Element& e) { EXPECT_EQ(e.enabled, false); }},
        {"SELECTABLE makes a node actionable", {.state = bits({atspi::state_enabled, atspi::state_selectable})},
         [](const Element& e) { EXPECT_TRUE(e.actionable); }},
        {"check box CHECKED", {.role = 7, .state = bits({atspi::state_checked})},
         [](const Element& e) {
             EXPECT_EQ(e.checked, true);
             EXPECT_EQ(e.selected, true);
         }},
        {"check box not CHECKED but SELECTED", {.role = 7, .state = bits({atspi::state_selected})},
         [](const Element& e) {
             EXPECT_EQ(e.checked, false);
             EXPECT_EQ(e.selected, false);
         }},
        {"radio button SELECTED", {.role = 44, .state = bits({atspi::state_selected})},
         [](const Element& e) {
             EXPECT_FALSE(e.checked);
             EXPECT_EQ(e.selected, true);
         }},
        {"radio menu item CHECKED", {.role = 45, .state = bits({atspi::state_checked})},
         [](const Element& e) {
             EXPECT_FALSE(e.checked);
             EXPECT_EQ(e.selected, true);
         }},
        {"page tab", {.role = 37, .state = 0},
         [](const Element& e) {
             EXPECT_FALSE(e.checked);
             EXPECT_EQ(e.selected, false);
         }},
        {"page tab list", {.role = 38, .state = bits({atspi::state_selected, atspi::state_checked})},
         [](const Element& e) {
             EXPECT_FALSE(e.checked);
             EXPECT_FALSE(e.selected);
         }},
        {"long text", {.interfaces = std::vector{text}, .char_count = 10000, .text = long_text},
         [&](const Element& e) {
             EXPECT_EQ(e.value, long_text);
             EXPECT_EQ(e.name, long_text);
             EXPECT_TRUE(e.actionable);
         }},
        {"empty text and a Value", {.interfaces = std::vector{text, value}, .char_count = 0, .current_value = 50.0},
         [](const Element& e) { EXPECT_EQ(e.value, "50"); }},
        {"text failing and a Value", {.interfaces = std::vector{text, value}, .char_count = 3, .current_value = 0.5},
         [](const Element& e) { EXPECT_EQ(e.value, "0.5"); }},
        {"text wins over Value",
         {.interfaces = std::vector{text, value}, .char_count = 2, .text = "ab", .current_value = 1.0},
         [](const Element& e) { EXPECT_EQ(e.value, "ab"); }},
        {"a text that answers empty", {.interfaces = std::vector{text}, .char_count = 2, .text = ""},
         [](const Element& e) {
             EXPECT_EQ(e.value, "");
             EXPECT_EQ(e.name, "");
         }},
        {"empty text, no Value", {.interfaces = std::vector{text}, .char_count = 0, .current_value = 1.0},
         [](const Element& e) { EXPECT_FALSE(e.value); }},
        {"blank name falls back to the value",
         {.name = "   ", .interfaces = std::vector{value}, .current_value = 42.0},
         [](const Element& e) { EXPECT_EQ(e.name, "42"); }},
        {"name kept with its spaces", {.name = "  word ", .interfaces = std::vector{value}, .current_value = 42.0},
         [](const Element& e) { EXPECT_EQ(e.name, "  word "); }},
        {"blank name, no value", {.name = "\t"}, [](const Element& e) { EXPECT_FALSE(e.name); }},
        {"empty description", {.description = ""}, [](const Element& e) { EXPECT_EQ(e.description, ""); }},
        {"description failing", {.description = std::nullopt},
         [](const Element& e) { EXPECT_FALSE(e.description); }},
        {"blank action names left out",
         {.interfaces = std::vector{action}, .action_count = 4, .action_names = {"click", "", " ", "press"}},
         [](const Element& e) { EXPECT_EQ(e.actions, (std::vector<std::string>{"click", "press"})); }},
        {"a failing action name skipped",
         {.interfaces = std::vector{action}, .action_count = 3, .action_names = {"a", std::nullopt, "c"}},
         [](const Element& e) { EXPECT_EQ(e.actions, (std::vector<std::string>{"a", "c"})); }},
        {"NActions failing", {.interfaces = std::vector{action}, .action_names = {"a"}},
         [](const Element& e) { EXPECT_TRUE(e.actions.empty()); }},
        {"editable text makes a node actionable", {.interfaces = std::vector{editable}},
         [](const Element& e) { EXPECT_TRUE(e.actionable); }},
        {"GetInterfaces failing: no frame, actions or value",
         {.role = 43, .interfaces = std::nullopt, .extents = frame, .action_count = 1, .action_names = {"click"},
          .char_count = 1, .text = "t", .current_value = 1.0},
         [](const Element& e) {
             EXPECT_FALSE(e.frame);
             EXPECT_TRUE(e.actions.empty());
             EXPECT_FALSE(e.value);
             EXPECT_FALSE(e.actionable);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(record_of(c.answers));
    }
}

TEST(WalkRecords, CallsInTheirOrderAndNoMore) {
    std::vector<std::string> log;
    record_of({.interfaces = std::vector{component, action, text, value}, .extents = Bounds{},
               .action_count = 2, .action_names = {"a", "b"}, .char_count = 10000, .text = "t"},
              &log);
    EXPECT_EQ(log, (std::vector<std::string>{"0 GetRole", "0 Name", "0 Description", "0 GetState", "0 GetInterfaces",
                                             "0 GetExtents", "0 NActions", "0 GetName 0", "0 GetName 1",
                                             "0 CharacterCount", "0 GetText 0 4096", "0 GetChildren"}));
    // No interface, no call on it.
    record_of({}, &log);
    EXPECT_EQ(log, (std::vector<std::string>{"0 GetRole", "0 Name", "0 Description", "0 GetState", "0 GetInterfaces",
                                             "0 GetChildren"}));
}

std::string shape(const std::vector<Element>& records) {
    std::string out;
    for (const auto& e : records)
        out += std::to_string(e.index) + ":" + e.description.value_or("?") + "/" + std::to_string(e.depth) + "/" +
               (e.parent_index ? std::to_string(*e.parent_index) : "-") + " ";
    return out;
}

Answers labelled(std::string label, std::optional<std::vector<int>> children = std::vector<int>{}) {
    Answers s;
    s.description = std::move(label);
    s.children = std::move(children);
    return s;
}

TEST(Walk, PreOrderNumbering) {
    struct Case {
        const char* what;
        std::vector<Answers> nodes;
        std::string expected;
    };
    const Case cases[] = {
        {"a root without children", {labelled("root")}, "0:root/0/- "},
        {"children in their order, depth first",
         {labelled("root", std::vector{1, 3, 4}), labelled("A", std::vector{2}), labelled("A1"), labelled("B"),
          labelled("C")},
         "0:root/0/- 1:A/1/0 2:A1/2/1 3:B/1/0 4:C/1/0 "},
        {"an unusable child gets no number",
         {labelled("root", std::vector{1, null_child, 2}), labelled("A"), labelled("C")},
         "0:root/0/- 1:A/1/0 2:C/1/0 "},
        {"GetChildren failing makes a leaf",
         {labelled("root", std::vector{1, 2}), labelled("A", std::nullopt), labelled("B")},
         "0:root/0/- 1:A/1/0 2:B/1/0 "},
        {"a node with two parents is visited twice",
         {labelled("root", std::vector{1, 2}), labelled("A", std::vector{3}), labelled("B", std::vector{3}),
          labelled("S")},
         "0:root/0/- 1:A/1/0 2:S/2/1 3:B/1/0 4:S/2/3 "},
    };
    for (const auto& c : cases) {
        Tree tree{c.nodes, {}};
        auto records = atspi::walk(Node(tree, 0));
        ASSERT_TRUE(records) << c.what;
        EXPECT_EQ(shape(*records), c.expected) << c.what;
        // The index lookup names the same nodes.
        for (const auto& e : *records) {
            auto node = found(atspi::walk_to_index(Node(tree, 0), e.index));
            ASSERT_TRUE(node) << c.what << " " << e.index;
            EXPECT_EQ(*static_cast<Node&>(*node).answers().description, *e.description) << c.what << " " << e.index;
        }
        EXPECT_EQ(found(atspi::walk_to_index(Node(tree, 0), records->size())), nullptr) << c.what;
    }
}

// A root with `n - 1` leaf children: n nodes.
Tree flat_tree(std::size_t n) {
    Tree tree;
    std::vector<int> kids;
    for (std::size_t i = 1; i < n; ++i) kids.push_back(static_cast<int>(i));
    tree.nodes.push_back(labelled("root", kids));
    tree.nodes.resize(n);
    return tree;
}

TEST(Walk, NodeBound) {
    {
        Tree tree = flat_tree(50000);
        auto records = atspi::walk(Node(tree, 0));
        ASSERT_TRUE(records) << records.error().text();
        EXPECT_EQ(records->size(), 50000u);
    }
    Tree tree = flat_tree(50001);
    auto over = atspi::walk(Node(tree, 0));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(),
              "invalid argument: accessibility tree walk exceeded its bounds (50000 nodes, unresponsive or "
              "pathologically large application); retry or restart the application");
    // The last node is never read: the bound is checked before any call.
    EXPECT_EQ(std::count(tree.log.begin(), tree.log.end(), "50000 GetRole"), 0);
}

TEST(Walk, DeadlineBound) {
    Tree tree = flat_tree(2000);
    const auto start = std::chrono::steady_clock::now();
    atspi::WalkLimits limits;
    // The clock passes the deadline once 1234 nodes have been read.
    limits.now = [&] {
        const auto roles = std::count_if(tree.log.begin(), tree.log.end(),
                                         [](const std::string& s) { return s.ends_with(" GetRole"); });
        return roles >= 1234 ? start + std::chrono::seconds(31) : start;
    };
    auto result = atspi::walk(Node(tree, 0), limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), atspi::bounds_error(1234));
}

// A client that hangs up stops a walk and an index lookup of a cyclic tree,
// which would otherwise run to their bounds, at the next node.
TEST(Walk, ACancelledCallStopsAtTheNextNode) {
    Tree cycle{{labelled("loop", std::vector{0})}, {}};
    vesk_core::CancelToken token;
    vesk_core::CallScope scope(&token);
    token.cancel();
    auto walked = atspi::walk(Node(cycle, 0));
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error(), vesk_core::call_cancelled_error());
    EXPECT_TRUE(cycle.log.empty());
    auto looked_up = atspi::walk_to_index(Node(cycle, 0), 100000);
    ASSERT_FALSE(looked_up);
    EXPECT_EQ(looked_up.error(), vesk_core::call_cancelled_error());
    EXPECT_TRUE(cycle.log.empty());
}

TEST(Walk, CyclesAndDepthDoNotExhaustTheStack) {
    // A node that is its own child: numbered on every visit until the bound.
    Tree cycle{{labelled("loop", std::vector{0})}, {}};
    auto looped = atspi::walk(Node(cycle, 0));
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), atspi::bounds_error(50000));
    // The index lookup stops after index + 1 nodes: index GetChildren calls.
    cycle.log.clear();
    auto far = found(atspi::walk_to_index(Node(cycle, 0), 100000));
    ASSERT_TRUE(far);
    EXPECT_EQ(cycle.log.size(), 100000u);

    // A chain 100,000 deep.
    Tree chain;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) chain.nodes.push_back(labelled("n", i + 1 < depth ? std::vector{i + 1} : std::vector<int>{}));
    atspi::WalkLimits limits;
    limits.max_records = depth;
    auto deep = atspi::walk(Node(chain, 0), limits);
    ASSERT_TRUE(deep) << deep.error().text();
    ASSERT_EQ(deep->size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(deep->back().depth, static_cast<std::uint64_t>(depth - 1));
    EXPECT_EQ(deep->back().parent_index, static_cast<std::uint64_t>(depth - 2));
}

TEST(WalkToIndex, IndexZeroMakesNoCall) {
    Tree tree{{labelled("root", std::vector{1}), labelled("A")}, {}};
    auto root = found(atspi::walk_to_index(Node(tree, 0), 0));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->ref().path, "/n/0");
    EXPECT_TRUE(tree.log.empty());
    // Only GetChildren is asked on the way.
    auto child = found(atspi::walk_to_index(Node(tree, 0), 1));
    ASSERT_TRUE(child);
    EXPECT_EQ(tree.log, std::vector<std::string>{"0 GetChildren"});
}

}  // namespace

namespace {

// Every kind of read on the second node, left unanswered: the walk ends with
// the bounds error at once, instead of recording a default and going on.
TEST(Walk, AnUnansweredCallEndsIt) {
    const Answers full{.interfaces = std::vector{component, action, text, value}, .extents = Bounds{},
                    .action_count = 2, .action_names = {"a", "b"}, .char_count = 0, .current_value = 5.0};
    struct Case {
        std::string call;
        std::size_t records;  // read whole before the silence
    };
    const Case cases[] = {
        {"GetRole", 1},       {"Name", 1},           {"Description", 1}, {"GetState", 1},
        {"GetInterfaces", 1}, {"GetExtents", 1},     {"NActions", 1},    {"GetName", 1},
        {"CharacterCount", 1}, {"CurrentValue", 1}, {"GetChildren", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        Answers second = full;
        second.unanswered = {c.call};
        Tree tree{{labelled("root", std::vector{1, 2}), second, labelled("B")}, {}};
        auto walked = atspi::walk(Node(tree, 0));
        ASSERT_FALSE(walked);
        EXPECT_EQ(walked.error(), atspi::bounds_error(c.records));
        // Nothing after the silent call is asked.
        EXPECT_EQ(call_name(tree.log.back().substr(2)), c.call);
    }
    // The text read, on a node that has text.
    Answers texty{.interfaces = std::vector{text}, .char_count = 3, .text = "abc", .unanswered = {"GetText"}};
    Tree tree{{texty}, {}};
    EXPECT_EQ(atspi::walk(Node(tree, 0)).error(), atspi::bounds_error(0));
}

// An application may answer texts of any length: what the records would
// hold is bounded in bytes, as their number is bounded.
TEST(Walk, TextPastTheByteBoundEndsIt) {
    Answers root = labelled("root", std::vector{1});
    root.name = std::string(100, 'n');
    Answers child = labelled("child");
    child.interfaces = std::vector{action};
    child.action_count = 3;
    child.action_names = {std::string(100, 'a'), "  ", std::string(100, 'b')};
    // The root holds 104 bytes (name and description), the child 205 and
    // its interface name (its description and two action names).
    struct Case {
        std::size_t max_bytes;
        bool whole;
    };
    for (const Case c : {Case{309 + action.size(), true}, Case{308 + action.size(), false}, Case{103, false}}) {
        SCOPED_TRACE(c.max_bytes);
        Tree tree{{root, child}, {}};
        atspi::WalkLimits limits;
        limits.max_bytes = c.max_bytes;
        auto walked = atspi::walk(Node(tree, 0), limits);
        EXPECT_EQ(walked.ok(), c.whole) << (walked ? "" : walked.error().text());
        if (!c.whole) {
            EXPECT_TRUE(atspi::is_bounds_error(walked.error()));
        }
    }
}

// The nodes waiting to be visited will all get numbers: a root with a
// million children fails at once, without reading the list past the bound
// or any child.
TEST(Walk, NodesStillToVisitCountTowardsTheBound) {
    Answers wide = labelled("root");
    wide.repeated = 1000000;
    wide.repeated_child = 1;
    Tree tree{{wide, labelled("leaf")}, {}};
    auto walked = atspi::walk(Node(tree, 0));
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error(), atspi::bounds_error(50000));
    EXPECT_EQ(tree.children_asked, std::vector<std::size_t>{50000});
    EXPECT_TRUE(std::all_of(tree.log.begin(), tree.log.end(), [](const std::string& s) { return s[0] == '0'; }));

    // Nodes on the stack count too: root, A with 3 children, B: 6 nodes.
    Tree nested{{labelled("root", std::vector{1, 5}), labelled("A", std::vector{2, 3, 4}), labelled("a1"),
                 labelled("a2"), labelled("a3"), labelled("B")},
                {}};
    atspi::WalkLimits limits;
    limits.max_records = 6;
    ASSERT_TRUE(atspi::walk(Node(nested, 0), limits));
    limits.max_records = 5;
    nested.log.clear();
    EXPECT_EQ(atspi::walk(Node(nested, 0), limits).error(), atspi::bounds_error(5));
    // A's children were never read: B was still waiting.
    EXPECT_EQ(std::count(nested.log.begin(), nested.log.end(), "2 GetRole"), 0);
}

// A node may claim any number of actions: the names are read only until
// the walk's deadline.
TEST(Walk, ActionNamesStopAtTheDeadline) {
    Answers claims{.interfaces = std::vector{action}, .action_count = std::numeric_limits<std::int32_t>::max(),
                .action_names = {"x"}};
    Tree tree{{claims}, {}};
    const auto start = std::chrono::steady_clock::now();
    atspi::WalkLimits limits;
    limits.now = [&] {
        const auto names = std::count_if(tree.log.begin(), tree.log.end(),
                                         [](const std::string& s) { return call_name(s.substr(2)) == "GetName"; });
        return names >= 1000 ? start + std::chrono::seconds(31) : start;
    };
    auto walked = atspi::walk(Node(tree, 0), limits);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error(), atspi::bounds_error(0));
    EXPECT_EQ(std::count_if(tree.log.begin(), tree.log.end(),
                            [](const std::string& s) { return call_name(s.substr(2)) == "GetName"; }),
              1000);
}

TEST(WalkToIndex, AnUnansweredCallOrTheDeadlineEndsIt) {
    Tree tree{{labelled("root", std::vector{1, 3}), labelled("A", std::vector{2}), labelled("A1"), labelled("B")},
              {}};
    tree.nodes[1].unanswered = {"GetChildren"};
    auto silent = atspi::walk_to_index(Node(tree, 0), 3);
    ASSERT_FALSE(silent);
    EXPECT_TRUE(atspi::is_bounds_error(silent.error())) << silent.error().text();

    // A cycle that would take long: the deadline ends the lookup.
    Tree cycle{{labelled("loop", std::vector{0})}, {}};
    const auto start = std::chrono::steady_clock::now();
    atspi::WalkLimits limits;
    limits.now = [&] { return cycle.log.size() >= 500 ? start + std::chrono::seconds(31) : start; };
    auto late = atspi::walk_to_index(Node(cycle, 0), 100000, limits);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), atspi::bounds_error(500));
    EXPECT_EQ(cycle.log.size(), 500u);
}

// The nodes numbered in plain pre-order from node 0, up to `count` of them:
// the definition the index lookup must agree with.
std::vector<std::string> preorder_paths(const Tree& tree, std::size_t count) {
    std::vector<std::string> out;
    std::vector<std::size_t> stack{0};
    while (!stack.empty() && out.size() < count) {
        const std::size_t i = stack.back();
        stack.pop_back();
        out.push_back("/n/" + std::to_string(i));
        const Answers& answers = tree.nodes[i];
        std::vector<std::size_t> kids;
        for (int c : *answers.children)
            if (c != null_child) kids.push_back(static_cast<std::size_t>(c));
        kids.insert(kids.end(), answers.repeated, static_cast<std::size_t>(answers.repeated_child));
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

// On cycles and on wide fan-outs the lookup numbers nodes as plain
// pre-order does, while asking each node only for the children that can
// still come before the wanted index.
TEST(WalkToIndex, NumbersAsPreOrderWhileHoldingOnlyWhatCanComeFirst) {
    // 0 -> (1, 2); 1 -> (0, null, 2); 2 -> (1); a cycle through every node.
    Tree cyclic{{labelled("a", std::vector{1, 2}), labelled("b", std::vector{0, null_child, 2}),
                 labelled("c", std::vector{1})},
                {}};
    const auto expected = preorder_paths(cyclic, 300);
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        auto node = found(atspi::walk_to_index(Node(cyclic, 0), i));
        ASSERT_TRUE(node) << i;
        EXPECT_EQ(node->ref().path, expected[i]) << i;
    }

    // Every node has a million children, its first child being node 1 and
    // the rest node 0.
    Answers wide = labelled("wide", std::vector{1});
    wide.repeated = 1000000;
    Tree fan{{wide, wide}, {}};
    const std::uint64_t index = 30;
    auto node = found(atspi::walk_to_index(Node(fan, 0), index));
    ASSERT_TRUE(node);
    Tree small = fan;
    small.nodes[0].repeated = small.nodes[1].repeated = 40;  // enough to reach index 30 the same way
    EXPECT_EQ(node->ref().path, preorder_paths(small, index + 1).back());
    ASSERT_EQ(fan.children_asked.size(), index);
    for (std::size_t k = 0; k < fan.children_asked.size(); ++k)
        EXPECT_EQ(fan.children_asked[k], index - k) << "call " << k;
}

}  // namespace
