// The accessibility tools end to end against the GTK fixture application:
// a daemon on a private session bus creates a display, launches the fixture
// into it and acts on its elements, and the fixture's activation log and
// its tree show what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/tests/a11y_answers.hpp"
#include "testing/daemon_process.hpp"
#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace {

using nlohmann::json;

const std::string mixed = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93";

class FixtureThroughDaemon : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = vesk_testing::SessionBus::start().release();
        bus_->enable_accessibility();
        vesk_testing::DaemonOptions options;
        options.extra_env = bus_->environment();
        daemon_ = new vesk_testing::DaemonProcess(options);
        client_ = new vesk_testing::LineClient(daemon_->socket_path());
        ASSERT_TRUE(client_->connected()) << client_->failure();

        const json created = client_->call_tool("vesk_display_create", {{"preview", false}});
        ASSERT_TRUE(created.contains("display_id")) << created.dump();
        display_id_ = created["display_id"];

        files_ = new vesk_testing::TempDir();
        const json launched = client_->call_tool(
            "vesk_app_launch", {{"display_id", display_id_},
                                {"command", "/usr/bin/python3"},
                                {"args", {vesk_testing::fixture_script(), "--log", files_->file("log"), "--ready",
                                          files_->file("ready")}}});
        ASSERT_TRUE(launched.contains("pid")) << launched.dump();
        pid_ = launched["pid"];
        ASSERT_TRUE(vesk_testing::eventually([] { return std::filesystem::exists(files_->file("ready")); },
                                             std::chrono::seconds(30)))
            << "the fixture did not show its window";
        const std::string a11y = bus_->accessibility_address();
        ASSERT_TRUE(vesk_testing::eventually([&] { return vesk_testing::registry_lists(a11y, pid_); },
                                             std::chrono::seconds(30)))
            << "the fixture did not register on the accessibility bus";
    }
    static void TearDownTestSuite() {
        delete client_;
        delete daemon_;
        delete files_;
        delete bus_;
    }

    static json call(const std::string& tool, json args) {
        args["display_id"] = display_id_;
        return client_->call_tool(tool, args);
    }
    static std::vector<std::string> log() {
        std::vector<std::string> lines;
        std::istringstream in(vesk_testing::read_file(files_->file("log")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Whether `line` shows up in the log after its first `from` lines.
    static bool logged(const std::string& line, std::size_t from = 0) {
        return vesk_testing::eventually([&] {
            const auto lines = log();
            return lines.size() > from && std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                                                    line) != lines.end();
        });
    }
    // The fixture's window from the overview.
    static json window() {
        const json overview = call("vesk_get_desktop_overview", {{"pid", pid_}});
        EXPECT_EQ(overview["windows"].size(), 1u) << overview.dump();
        return overview["windows"][0];
    }
    static json elements() {
        const json state = call("vesk_get_window_state", {{"pid", pid_},
                                                          {"window_id", window()["window_id"]},
                                                          {"include_tree", true}});
        EXPECT_TRUE(state.contains("tree")) << state.dump();
        return state["tree"]["elements"];
    }
    // The first element of one of the roles (and the name, when given).
    static json find(const std::vector<std::string>& roles, const std::optional<std::string>& name = {}) {
        return a11y_answers::find_element(elements(), roles, name);
    }
    static json entry() { return find({"text", "entry"}); }
    static json click_at_centre(const json& element) {
        const json& f = element["frame"];
        return call("vesk_input_click", {{"x", f["x"].get<int>() + f["w"].get<int>() / 2},
                                   {"y", f["y"].get<int>() + f["h"].get<int>() / 2}});
    }

    static inline vesk_testing::SessionBus* bus_ = nullptr;
    static inline vesk_testing::DaemonProcess* daemon_ = nullptr;
    static inline vesk_testing::LineClient* client_ = nullptr;
    static inline vesk_testing::TempDir* files_ = nullptr;
    static inline std::string display_id_;
    static inline int pid_ = 0;
};

const json kSuccess = {{"success", true}};

TEST_F(FixtureThroughDaemon, OverviewAndWindowStateShowTheFixture) {
    const json w = window();
    EXPECT_EQ(w["title"], "Vesk Fixture");
    EXPECT_EQ(w["pid"], pid_);
    EXPECT_EQ(w["on_screen"], true);
    EXPECT_EQ(w["z_index"], 0);  // the only managed window
    ASSERT_TRUE(w.contains("bounds"));

    // A second instance maps its window later, so openbox stacks it above.
    const json second = call("vesk_app_launch", {{"command", "/usr/bin/python3"},
                                                 {"args", {vesk_testing::fixture_script(), "--ready",
                                                           files_->file("second-ready")}}});
    ASSERT_TRUE(second.contains("pid")) << second.dump();
    ASSERT_TRUE(vesk_testing::eventually([] { return std::filesystem::exists(files_->file("second-ready")); },
                                         std::chrono::seconds(30)));
    json stacked;
    ASSERT_TRUE(vesk_testing::eventually([&] {
        stacked = call("vesk_get_desktop_overview", json::object())["windows"];
        return stacked.size() == 2;
    })) << stacked.dump();
    EXPECT_EQ(stacked[0]["pid"], pid_);
    EXPECT_EQ(stacked[0]["z_index"], 0);
    EXPECT_EQ(stacked[1]["pid"], second["pid"]);
    EXPECT_EQ(stacked[1]["z_index"], 1);
    EXPECT_EQ(stacked[1]["on_screen"], true);
    EXPECT_EQ(call("vesk_app_terminate", {{"pid", second["pid"]}}), kSuccess);

    const json state = call("vesk_get_window_state", {{"pid", pid_},
                                                      {"window_id", w["window_id"]},
                                                      {"include_tree", true},
                                                      {"include_screenshot", true}});
    EXPECT_EQ(state["title"], "Vesk Fixture");
    EXPECT_EQ(state["app_name"], "python3");
    EXPECT_EQ(state["bounds"]["w"], w["bounds"]["w"]);
    EXPECT_EQ(state["screenshot"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);  // PNG signature
    const json& tree = state["tree"]["elements"];
    ASSERT_GT(tree.size(), 10u);
    EXPECT_EQ(tree[0]["role"], "application");
    EXPECT_FALSE(tree[0].contains("parent_index"));
    for (std::size_t i = 0; i < tree.size(); ++i) ASSERT_EQ(tree[i]["index"], i);
    const json button = find({"button", "push button"}, "Press Me");
    EXPECT_EQ(button["actionable"], true);
    EXPECT_EQ(button["enabled"], true);
}

TEST_F(FixtureThroughDaemon, ClicksAndMenusReachTheApplication) {
    const json button = find({"button", "push button"}, "Press Me");
    std::size_t from = log().size();
    EXPECT_EQ(call("vesk_click_element", {{"pid", pid_}, {"index", button["index"]}}), kSuccess);
    EXPECT_TRUE(logged("button Press Me", from));

    from = log().size();
    EXPECT_EQ(call("vesk_invoke_menu", {{"pid", pid_}, {"path", {"File", " Open "}}}), kSuccess);
    EXPECT_TRUE(logged("menu Open", from));

    const json disabled = find({"button", "push button"}, "Disabled");
    EXPECT_EQ(call("vesk_click_element", {{"pid", pid_}, {"index", disabled["index"]}}),
              json({{"error", "invalid argument: suspected_noop: element " + disabled["index"].dump() + " (" +
                                  disabled["role"].get<std::string>() +
                                  ") is not actionable; use a coordinate click instead"}}));
    const auto lines = log();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "button Disabled"), lines.end());

    // A middle click goes to the frame's centre, passive element or not.
    const json label = find({"label"}, "Status: ready");
    EXPECT_EQ(label["actionable"], false);
    EXPECT_EQ(call("vesk_click_element", {{"pid", pid_}, {"index", label["index"]}, {"button", "middle"}}), kSuccess);
    const json cursor = call("vesk_input_get_cursor_position", json::object());
    const json& f = label["frame"];
    EXPECT_EQ(cursor, json({{"x", f["x"].get<int>() + f["w"].get<int>() / 2},
                            {"y", f["y"].get<int>() + f["h"].get<int>() / 2}}));

    EXPECT_EQ(call("vesk_invoke_menu", {{"pid", pid_}, {"path", {"File", "Exprot"}}})["error"].get<std::string>().rfind(
                  "invalid argument: menu path not found at segment 1 (File > Exprot): no entry named \"Exprot\"", 0),
              0u);
}

TEST_F(FixtureThroughDaemon, SetValueWritesNonAsciiTextExactly) {
    const json target = entry();
    EXPECT_EQ(call("vesk_set_value", {{"pid", pid_}, {"index", target["index"]}, {"value", mixed}}), kSuccess);
    EXPECT_TRUE(logged("entry changed " + mixed));
    EXPECT_EQ(entry()["value"], mixed);
}

// A text with U+0000 cannot cross the accessibility bus whole: it would
// arrive cut at the NUL. It is refused before any bus call.
TEST_F(FixtureThroughDaemon, SetValueRefusesATextWithANul) {
    ASSERT_EQ(call("vesk_set_value", {{"pid", pid_}, {"index", entry()["index"]}, {"value", "kept"}}), kSuccess);
    ASSERT_TRUE(logged("entry changed kept"));
    const std::size_t from = log().size();
    const json refused =
        call("vesk_set_value", {{"pid", pid_}, {"index", entry()["index"]}, {"value", std::string("a\0bc", 4)}});
    EXPECT_EQ(refused, json({{"error", "invalid argument: text contains a NUL byte"}}));
    EXPECT_EQ(entry()["value"], json("kept"));
    const auto lines = log();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()),
              std::vector<std::string>{});
}

TEST_F(FixtureThroughDaemon, TypingWithAPidWritesOnlyWhenTheFocusCannotTakeText) {
    // Focus on the button: the key events go nowhere useful, so the entry is
    // written through its accessible text.
    ASSERT_EQ(call("vesk_set_value", {{"pid", pid_}, {"index", entry()["index"]}, {"value", "pre"}}), kSuccess);
    std::size_t from = log().size();
    ASSERT_EQ(click_at_centre(find({"button", "push button"}, "Press Me")), kSuccess);
    ASSERT_TRUE(logged("button Press Me", from));  // the button has taken the focus by now
    from = log().size();
    EXPECT_EQ(call("vesk_input_type", {{"pid", pid_}, {"text", "typed"}}), kSuccess);
    EXPECT_TRUE(logged("entry changed typed", from));
    EXPECT_EQ(entry()["value"], "typed");

    // Focus on the entry: the key events land after the present text, and
    // no accessible write replaces it.
    ASSERT_EQ(call("vesk_set_value", {{"pid", pid_}, {"index", entry()["index"]}, {"value", "pre"}}), kSuccess);
    ASSERT_EQ(click_at_centre(entry()), kSuccess);
    // Where the click leaves the caret depends on when the entry takes the
    // focus; End puts it after the present text either way.
    ASSERT_EQ(call("vesk_input_key", {{"key", "End"}}), kSuccess);
    from = log().size();
    ASSERT_EQ(call("vesk_input_type", {{"text", "x"}}), kSuccess);
    ASSERT_TRUE(logged("entry changed prex", from));  // the entry has the focus
    from = log().size();
    EXPECT_EQ(call("vesk_input_type", {{"pid", pid_}, {"text", "yz"}}), kSuccess);
    EXPECT_TRUE(logged("entry changed prexyz", from));
    EXPECT_EQ(entry()["value"], "prexyz");
    const auto lines = log();
    EXPECT_EQ(std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), "entry changed yz"),
              lines.end());
}

TEST_F(FixtureThroughDaemon, VerifyStateSatisfiedAndUnsatisfied) {
    const json satisfied = call("vesk_verify_state",
                                {{"pid", pid_},
                                 {"expect", {{{"window", {{"title_contains", "Fixture"}}}},
                                             {{"element", {{"role", "Check Box"}, {"label_contains", "Enable"}}}}}}});
    EXPECT_EQ(satisfied, json::parse(R"({"results":[{"observed":"windows: [\"Vesk Fixture\"]","satisfied":true},)"
                                     R"({"observed":"matching element found","satisfied":true}],"status":"satisfied"})"));

    const json unsatisfied = call("vesk_verify_state",
                                  {{"pid", pid_},
                                   {"expect", {{{"window", {{"title_contains", "fixture"}}},
                                                {"element", {{"label_contains", "No such label"}}}}}}});
    EXPECT_EQ(unsatisfied,
              json::parse(R"({"results":[{"observed":"windows: [\"Vesk Fixture\"]","satisfied":false},)"
                          R"({"observed":"no matching element","satisfied":false}],"status":"unsatisfied"})"));
}

// Every predicate of the list counts: one that fails makes the whole
// unsatisfied, and its kind's outcome names the first failing one.
TEST_F(FixtureThroughDaemon, VerifyStateNeedsEveryPredicate) {
    const json elements = call("vesk_verify_state",
                               {{"pid", pid_},
                                {"expect", {{{"element", {{"label_contains", "Press"}}}},
                                            {{"element", {{"label_contains", "zzz"}}}}}}});
    EXPECT_EQ(elements, json::parse(R"({"results":[{"observed":"no window predicate","satisfied":true},)"
                                    R"({"observed":"no matching element","satisfied":false}],"status":"unsatisfied"})"));

    const json windows = call("vesk_verify_state",
                              {{"pid", pid_},
                               {"expect", {{{"window", {{"title_contains", "Fixture"}}}},
                                           {{"window", {{"title_contains", "Nope"}}}}}}});
    EXPECT_EQ(windows,
              json::parse(R"({"results":[{"observed":"windows: [\"Vesk Fixture\"]","satisfied":false},)"
                          R"({"observed":"no element predicate","satisfied":true}],"status":"unsatisfied"})"));

    // All of them holding is still satisfied.
    const json all = call("vesk_verify_state",
                          {{"pid", pid_},
                           {"expect", {{{"element", {{"label_contains", "Press"}}}},
                                       {{"element", {{"role", "check box"}}}, {"window", {{"title_contains", "Vesk"}}}},
                                       {{"window", {{"title_contains", "Fixture"}}}}}}});
    EXPECT_EQ(all["status"], "satisfied") << all.dump();
}

// The item's accessible name is "Save As..." padded with blanks, as the
// walk shows; the path names it without them.
TEST_F(FixtureThroughDaemon, MenuItemWithAPaddedNameIsInvoked) {
    EXPECT_EQ(find({"menu item"}, "Save As...      ")["actionable"], true);
    const std::size_t from = log().size();
    EXPECT_EQ(call("vesk_invoke_menu", {{"pid", pid_}, {"path", {"File", "Save As..."}}}), kSuccess);
    EXPECT_TRUE(logged("menu Save As", from));
}

}  // namespace
