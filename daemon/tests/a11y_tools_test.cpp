// The accessibility and desktop tools against a driver that records what it
// is asked and answers prepared records: the numbers that reach it, the
// order of argument checks and lookups, and the JSON forms of the answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/driver.hpp"
#include "daemon/src/dispatch.hpp"
#include "state/tests/x_test_windows.hpp"
#include "testing/daemon_process.hpp"

namespace {

using nlohmann::json;
using vesk_core::Bounds;
using vesk_core::MouseButton;
using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;
using vesk_daemon::handlers::DaemonState;

class A11yDriverFake final : public vesk_core::Driver {
public:
    mutable std::vector<std::string> calls;
    mutable std::vector<vesk_core::StateExpectation> expectations;
    vesk_core::WindowState window;
    vesk_core::DesktopOverview overview;
    vesk_core::VerificationResult verification{"unsatisfied", {{true, "windows: [\"A\"]"}, {false, "no matching element"}}};

    Status click_element(std::uint32_t pid, std::uint64_t index, MouseButton b) const override {
        static const char* names[] = {"left", "right", "middle"};
        return record("click_element " + std::to_string(pid) + " " + std::to_string(index) + " " +
                      names[static_cast<int>(b)]);
    }
    Status set_value(std::uint32_t pid, std::uint64_t index, std::string_view value) const override {
        return record("set_value " + std::to_string(pid) + " " + std::to_string(index) + " " + std::string(value));
    }
    Status invoke_menu(std::uint32_t pid, const std::vector<std::string>& path) const override {
        std::string joined;
        for (const auto& p : path) joined += "[" + p + "]";
        return record("invoke_menu " + std::to_string(pid) + " " + joined);
    }
    Result<vesk_core::VerificationResult> verify_state(
        std::uint32_t pid, const std::vector<vesk_core::StateExpectation>& e) const override {
        calls.push_back("verify_state " + std::to_string(pid));
        expectations = e;
        return verification;
    }
    Result<vesk_core::WindowState> get_window_state(std::uint32_t pid, std::uint32_t w, bool tree,
                                                    bool shot) const override {
        calls.push_back("get_window_state " + std::to_string(pid) + " " + std::to_string(w) + " " +
                        std::to_string(tree) + std::to_string(shot));
        return window;
    }
    Result<vesk_core::DesktopOverview> get_desktop_overview() const override {
        calls.push_back("get_desktop_overview");
        return overview;
    }
    Result<Bounds> element_frame(std::uint32_t, std::uint64_t) const override { return VeskError::not_supported(); }

    Status click(std::int32_t, std::int32_t, MouseButton, std::uint32_t) const override { return unused(); }
    Status move_mouse(std::int32_t, std::int32_t) const override { return unused(); }
    Status scroll(std::int32_t, std::int32_t) const override { return unused(); }
    Status drag(std::int32_t, std::int32_t, std::int32_t, std::int32_t) const override { return unused(); }
    Status type_text(std::optional<std::uint32_t>, std::string_view) const override { return unused(); }
    Status key(std::string_view, const std::vector<std::string>&) const override { return unused(); }
    Result<std::pair<std::int32_t, std::int32_t>> get_cursor_position() const override { return unused(); }
    Result<vesk_core::Screenshot> screenshot() const override { return unused(); }
    Result<vesk_core::Screenshot> screenshot_window(std::uint32_t) const override { return unused(); }
    Result<std::pair<std::uint32_t, vesk_core::Screenshot>> capture_at_cursor() const override { return unused(); }
    Result<vesk_core::RegionCapture> capture_region(std::uint32_t, double, double, double, double) const override {
        return unused();
    }
    Status focus_window(std::uint32_t) const override { return unused(); }
    Status set_window_frame(std::uint32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) const override {
        return unused();
    }
    Status close_window(std::uint32_t) const override { return unused(); }

private:
    Status record(std::string line) const {
        calls.push_back(std::move(line));
        return vesk_core::ok();
    }
    VeskError unused() const {
        ADD_FAILURE() << "an operation these tools do not use was called";
        return VeskError::not_supported();
    }
};

class A11yTools : public testing::Test {
protected:
    A11yTools() {
        state_.drivers = std::make_shared<vesk_daemon::handlers::RwLocked<vesk_daemon::handlers::DriverMap>>();
        state_.drivers->value["d"] = driver_;
    }
    json call(const std::string& tool, const json& arguments) {
        vesk_daemon::handlers::ClientSession session;
        auto result = vesk_daemon::server::dispatch_tool_call(state_, session, {{"name", tool}, {"arguments", arguments}});
        if (!result) return {{"error", result.error().text()}};
        return *result;
    }
    std::shared_ptr<A11yDriverFake> driver_ = std::make_shared<A11yDriverFake>();
    DaemonState state_;
};

const json kSuccess = {{"success", true}};

TEST_F(A11yTools, ElementToolsPassLow32BitPidsAndWholeIndexes) {
    const struct {
        const char* tool;
        json args;
        std::string call;
    } rows[] = {
        {"vesk_click_element", {{"display_id", "d"}, {"pid", 4294967297ull}, {"index", 4294967296ull}},
         "click_element 1 4294967296 left"},
        {"vesk_click_element", {{"display_id", "d"}, {"pid", 7}, {"index", 2}, {"button", "right"}},
         "click_element 7 2 right"},
        {"vesk_click_element", {{"display_id", "d"}, {"pid", 7}, {"index", 2}, {"button", "middle"}},
         "click_element 7 2 middle"},
        {"vesk_set_value", {{"display_id", "d"}, {"pid", 4294967296ull + 42}, {"index", 3}, {"value", "h\xc3\xa9"}},
         "set_value 42 3 h\xc3\xa9"},
        {"vesk_invoke_menu", {{"display_id", "d"}, {"pid", 9}, {"path", {" File ", "Open"}}},
         "invoke_menu 9 [ File ][Open]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.dump());
        driver_->calls.clear();
        EXPECT_EQ(call(row.tool, row.args), kSuccess);
        EXPECT_EQ(driver_->calls, std::vector<std::string>{row.call});
    }
    EXPECT_EQ(call("vesk_set_value", {{"display_id", "nope"}, {"pid", 1}, {"index", 0}, {"value", ""}}),
              json({{"error", "display not found: nope"}}));
}

TEST_F(A11yTools, VerifyStateChecksItsPredicatesBeforeTheLookup) {
    const json valid = {{"window", {{"title_contains", "A"}}}};
    const json absent = {{"window", {{"exists", false}}}};
    json nine_with_absent_fifth = json::array();
    json nine_valid = json::array();
    for (int i = 0; i < 9; ++i) {
        nine_with_absent_fifth.push_back(i == 4 ? absent : valid);
        nine_valid.push_back(valid);
    }
    const std::string count_text = "invalid argument: expect requires 1 to 8 predicates";
    const struct {
        json expect;
        std::string error;
    } rows[] = {
        {json::array(), count_text},
        {nine_with_absent_fifth,
         "invalid argument: expect[4].window.exists=false cannot be verified (absence is not provable); only true "
         "is accepted"},
        {nine_valid, count_text},
        {json::array({valid}), "display not found: nope"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expect.dump());
        EXPECT_EQ(call("vesk_verify_state", {{"display_id", "nope"}, {"pid", 5}, {"expect", row.expect}}),
                  json({{"error", row.error}}));
    }
    EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(A11yTools, VerifyStatePassesEveryPredicateAndAnswersTheOutcomes) {
    const json expect = json::array({
        {{"window", {{"title_contains", "Notes"}}}},
        {{"element", {{"role", "entry"}}}, {"window", {{"exists", true}}}},
        json::object(),
    });
    const json answer = call("vesk_verify_state", {{"display_id", "d"}, {"pid", 5}, {"expect", expect}});
    EXPECT_EQ(answer.dump(),
              R"({"results":[{"observed":"windows: [\"A\"]","satisfied":true},)"
              R"({"observed":"no matching element","satisfied":false}],"status":"unsatisfied"})");
    EXPECT_EQ(driver_->calls, std::vector<std::string>{"verify_state 5"});
    const auto& e = driver_->expectations;
    ASSERT_EQ(e.size(), 3u);
    ASSERT_TRUE(e[0].window.has_value());
    EXPECT_EQ(e[0].window->exists, true);  // absent means true
    EXPECT_EQ(e[0].window->title_contains, "Notes");
    EXPECT_FALSE(e[0].element.has_value());
    ASSERT_TRUE(e[1].element.has_value());
    EXPECT_EQ(e[1].element->role, "entry");
    EXPECT_EQ(e[1].element->label_contains, std::nullopt);
    EXPECT_FALSE(e[2].window.has_value() || e[2].element.has_value());
}

TEST_F(A11yTools, WindowStateObjectKeepsAbsentMembersApart) {
    driver_->window.window_id = 77;
    driver_->window.app_name = "notes";
    driver_->window.bounds = Bounds{-3, 4, 5, 6};
    const json args = {{"display_id", "d"}, {"pid", 4294967297ull}, {"window_id", (1ull << 32) + 77}};
    EXPECT_EQ(call("vesk_get_window_state", args).dump(),
              R"({"app_name":"notes","bounds":{"h":6,"w":5,"x":-3,"y":4},"title":null,"window_id":77})");
    EXPECT_EQ(driver_->calls, std::vector<std::string>{"get_window_state 1 77 00"});

    vesk_core::A11yElement root;
    root.role = "application";
    vesk_core::A11yElement full{1, 1, 0, "check box", "Wrap", "on", "", {"toggle"}, true, true, false, true,
                                Bounds{0, 0, 4294967295u, 1}};
    driver_->window.title = "Notes";
    driver_->window.tree = vesk_core::AccessibilityTree{{root, full}};
    driver_->window.screenshot = vesk_core::Screenshot{{'P', 'N', 'G'}};
    json with_all = args;
    with_all["include_tree"] = true;
    with_all["include_screenshot"] = true;
    const json answer = call("vesk_get_window_state", with_all);
    EXPECT_EQ(answer["screenshot"], "UE5H");
    EXPECT_EQ(answer["title"], "Notes");
    EXPECT_EQ(answer["tree"].dump(),
              R"({"elements":[{"actionable":false,"actions":[],"depth":0,"index":0,"name":null,"role":"application"},)"
              R"({"actionable":true,"actions":["toggle"],"checked":true,"depth":1,"description":"","enabled":false,)"
              R"("frame":{"h":1,"w":4294967295,"x":0,"y":0},"index":1,"name":"Wrap","parent_index":0,)"
              R"("role":"check box","selected":true,"value":"on"}]})");
}

TEST_F(A11yTools, OverviewFiltersWindowsButNeverProcesses) {
    driver_->overview.processes = {{1, "init"}, {1234, "notes"}};
    driver_->overview.windows = {
        {10, 1234, "Notes", 0, true, Bounds{1, 2, 3, 4}},
        {11, std::nullopt, std::nullopt, 1, true, std::nullopt},
        {12, 1234, std::nullopt, 3, false, std::nullopt},
        {13, 99, "Other", 4, false, std::nullopt},
    };
    const auto ids = [](const json& answer) {
        std::vector<int> out;
        for (const auto& w : answer["windows"]) out.push_back(w["window_id"]);
        return out;
    };
    const struct {
        json filters;
        std::vector<int> windows;
    } rows[] = {
        {json::object(), {10, 11, 12, 13}},
        {{{"pid", 1234}}, {10, 12}},
        {{{"on_screen_only", true}}, {10, 11}},
        {{{"on_screen_only", false}}, {10, 11, 12, 13}},
        {{{"pid", 1234}, {"on_screen_only", true}}, {10}},
        {{{"pid", 5}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filters.dump());
        json args = row.filters;
        args["display_id"] = "d";
        const json answer = call("vesk_get_desktop_overview", args);
        EXPECT_EQ(ids(answer), row.windows);
        EXPECT_EQ(answer["processes"], json::parse(R"([{"name":"init","pid":1},{"name":"notes","pid":1234}])"));
    }
    const json all = call("vesk_get_desktop_overview", {{"display_id", "d"}});
    EXPECT_EQ(all["windows"][0].dump(),
              R"({"bounds":{"h":4,"w":3,"x":1,"y":2},"on_screen":true,"pid":1234,"title":"Notes","window_id":10,"z_index":0})");
    EXPECT_EQ(all["windows"][1].dump(), R"({"on_screen":true,"pid":null,"title":null,"window_id":11,"z_index":1})");
}

// The daemon lists the windows of the desktop that DISPLAY names; this
// test process owns them, so they belong to a listed process.
TEST(ListUserWindows, WindowsOfTheUsersDesktopWithAndWithoutAFilter) {
    auto desktop = vesk_state_testing::start_with_window_manager();
    vesk_state_testing::TestWindows windows(desktop->display());
    const auto pid = static_cast<std::uint32_t>(getpid());
    const auto ledger = windows.create_mapped(
        {.x = 50, .y = 60, .width = 120, .height = 80, .pid = pid, .net_name = "Ledger \xc3\x84pfel"}, true);
    const auto untitled = windows.create_mapped({.x = 300, .y = 60, .width = 90, .height = 70, .pid = pid}, true);
    // Bounds are the windows' insides on the root, within their frames.
    const auto bounds = [&](xcb_window_t w) {
        const auto r = windows.root_rect(w);
        return json{{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}};
    };

    vesk_testing::DaemonOptions options;
    options.desktop_display = desktop->display();
    vesk_testing::DaemonProcess daemon(options);
    vesk_testing::LineClient client(daemon.socket_path());
    ASSERT_TRUE(client.connected()) << client.failure();

    std::string process;
    {
        std::ifstream comm("/proc/self/comm");
        std::getline(comm, process);
    }
    const json all = client.call_tool("vesk_list_user_windows", json::object());
    ASSERT_FALSE(all.contains("error")) << all.dump();
    const json expected = {
        {"count", 2},
        {"windows",
         {{{"bounds", bounds(ledger)}, {"pid", pid}, {"process", process}, {"title", "Ledger \xc3\x84pfel"}},
          {{"bounds", bounds(untitled)}, {"pid", pid}, {"process", process}}}},
    };
    EXPECT_EQ(all, expected);

    const json filtered = client.call_tool("vesk_list_user_windows", {{"name", "LEDGER äPFEL"}});
    ASSERT_EQ(filtered["count"], 1) << filtered.dump();
    EXPECT_EQ(filtered["windows"][0]["title"], "Ledger \xc3\x84pfel");
    EXPECT_EQ(client.call_tool("vesk_list_user_windows", {{"name", "no such window"}}),
              json::parse(R"({"count":0,"windows":[]})"));
}

}  // namespace
