// The pointer, keyboard and window tools on a real display, in process and
// over the daemon's socket: a probe window of the test's own logs what
// reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/tests/pointer_displays.hpp"
#include "daemon/tests/pointer_probe.hpp"

namespace vesk_daemon_test {
namespace {

using nlohmann::json;

const json kSuccess = {{"success", true}};

std::string event(const std::string& kind, int button, int x, int y) {
    return kind + " " + std::to_string(button) + " " + std::to_string(x) + " " + std::to_string(y);
}

// The log lines without their trailing state field.
std::vector<std::string> without_state(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.substr(0, line.rfind(' ')));
    return out;
}

using PointerTools = OnDisplay;

TEST_P(PointerTools, ClicksLandWithTheirButtonsAndCounts) {
    ProbeWindow probe(display_->x_display(), dir_.file("probe.log"), {});
    const Rect r = probe.rect();
    const struct {
        json args;
        int button;
        int clicks;
        int x, y;
    } rows[] = {
        // Display pixels truncated toward zero; left button, one click.
        {{{"x", r.x + 30.9}, {"y", r.y + 40.2}}, 1, 1, r.x + 30, r.y + 40},
        {{{"x", r.x + 50}, {"y", r.y + 60}, {"button", "right"}, {"count", 3}}, 3, 3, r.x + 50, r.y + 60},
        // Count 0 still clicks once.
        {{{"x", r.x + 7}, {"y", r.y + 8}, {"button", "middle"}, {"count", 0}}, 2, 1, r.x + 7, r.y + 8},
        {{{"x", r.x + 120}, {"y", r.y + 90}, {"button", "left"}, {"count", 2}, {"from_zoom", false}},
         1,
         2,
         r.x + 120,
         r.y + 90},
    };
    for (const auto& row : rows) {
        const auto from = probe.mark();
        EXPECT_EQ(display_->on_display("vesk_input_click", row.args), kSuccess) << row.args;
        std::vector<std::string> expected;
        for (int i = 0; i < row.clicks; ++i) {
            expected.push_back(event("press", row.button, row.x, row.y));
            expected.push_back(event("release", row.button, row.x, row.y));
        }
        auto logged = probe.wait_lines(from, {"press", "release"}, expected.size());
        EXPECT_EQ(without_state(logged), expected) << row.args;
    }
}

TEST_P(PointerTools, MoveAndCursorPosition) {
    ProbeWindow probe(display_->x_display(), dir_.file("probe.log"), {});
    const Rect r = probe.rect();
    const auto from = probe.mark();
    EXPECT_EQ(display_->on_display("vesk_input_move", {{"x", r.x + 5.7}, {"y", r.y + 6}}), kSuccess);
    const json position = display_->on_display("vesk_input_get_cursor_position");
    EXPECT_EQ(position, (json{{"x", r.x + 5}, {"y", r.y + 6}}));
    EXPECT_TRUE(position["x"].is_number_integer());
    auto motion = probe.wait_lines(from, {"motion"}, 1);
    ASSERT_FALSE(motion.empty());
    EXPECT_EQ(words(motion.back())[1], std::to_string(r.x + 5));
    EXPECT_EQ(words(motion.back())[2], std::to_string(r.y + 6));
    // Outside the 32-bit range only the low bits count: 2^32 + 10 is 10.
    EXPECT_EQ(display_->on_display("vesk_input_move", {{"x", 4294967306.0}, {"y", 20}}), kSuccess);
    EXPECT_EQ(display_->on_display("vesk_input_get_cursor_position"), (json{{"x", 10}, {"y", 20}}));
}

TEST_P(PointerTools, KeysWithModifiersAndTypedText) {
    ProbeWindow probe(display_->x_display(), dir_.file("probe.log"), {});
    EXPECT_EQ(display_->on_display("vesk_window_focus", {{"window_id", probe.id()}}), kSuccess);
    ASSERT_TRUE(XClient::eventually([&] { return probe.focused(); })) << "the probe never got the focus";

    const auto shift = ProbeWindow::hex(0xffe1), control = ProbeWindow::hex(0xffe3);
    const struct {
        const char* tool;
        json args;
        std::vector<std::string> keys;  // "press KEYSYM" / "release KEYSYM"
        std::string state_of_main;      // state of the middle key's press
    } rows[] = {
        // Modifiers go down in order, then the key; all come up in reverse.
        {"vesk_input_key",
         {{"key", "a"}, {"modifiers", {"Control_L", "Shift_L"}}},
         {"key-press " + control, "key-press " + shift, "key-press 0x61", "key-release 0x61",
          "key-release " + shift, "key-release " + control},
         "5"},
        {"vesk_input_key", {{"key", "Return"}}, {"key-press 0xff0d", "key-release 0xff0d"}, "0"},
        {"vesk_input_type",
         {{"text", "hi"}},
         {"key-press 0x68", "key-release 0x68", "key-press 0x69", "key-release 0x69"},
         "0"},
    };
    for (const auto& row : rows) {
        const auto from = probe.mark();
        EXPECT_EQ(display_->on_display(row.tool, row.args), kSuccess) << row.args;
        auto logged = probe.wait_lines(from, {"key-press", "key-release"}, row.keys.size());
        EXPECT_EQ(without_state(logged), row.keys) << row.args;
        if (logged.size() == row.keys.size() && row.keys.size() >= 2) {
            EXPECT_EQ(words(logged[logged.size() / 2 - 1]).back(), row.state_of_main) << row.args;
        }
    }
    EXPECT_EQ(display_->on_display("vesk_input_key", {{"key", "a"}, {"modifiers", {"Bogus_Modifier"}}}),
              (json{{"error", "invalid argument: unknown modifier: Bogus_Modifier"}}));
}

TEST_P(PointerTools, ScrollStepsAndDrag) {
    ProbeWindow probe(display_->x_display(), dir_.file("probe.log"), {});
    const Rect r = probe.rect();
    const int px = r.x + 200, py = r.y + 150;
    EXPECT_EQ(display_->on_display("vesk_input_move", {{"x", px}, {"y", py}}), kSuccess);

    const struct {
        json args;
        std::vector<int> buttons;
    } rows[] = {
        {{{"dy", 3}}, {5, 5, 5}},
        {{{"dy", -2}}, {4, 4}},
        // Vertical steps first, then horizontal.
        {{{"dx", -1}, {"dy", 1}}, {5, 6}},
        {{{"dx", 4294967298}}, {7, 7}},
        // Nothing to scroll: the click that follows is the first thing logged.
        {json::object(), {}},
    };
    for (const auto& row : rows) {
        const auto from = probe.mark();
        EXPECT_EQ(display_->on_display("vesk_input_scroll", row.args), kSuccess) << row.args;
        EXPECT_EQ(display_->on_display("vesk_input_click", {{"x", px}, {"y", py}}), kSuccess);
        std::vector<std::string> expected;
        for (int b : row.buttons) {
            expected.push_back(event("press", b, px, py));
            expected.push_back(event("release", b, px, py));
        }
        expected.push_back(event("press", 1, px, py));
        expected.push_back(event("release", 1, px, py));
        auto logged = probe.wait_lines(from, {"press", "release"}, expected.size());
        EXPECT_EQ(without_state(logged), expected) << row.args;
    }

    const auto from = probe.mark();
    const int x1 = r.x + 20, y1 = r.y + 30, x2 = r.x + 250, y2 = r.y + 180;
    EXPECT_EQ(display_->on_display("vesk_input_drag", {{"x1", x1 + 0.5}, {"y1", y1}, {"x2", x2}, {"y2", y2 + 0.99}}),
              kSuccess);
    EXPECT_EQ(probe.wait_lines(from, {"release"}, 1).size(), 1u);
    auto logged = probe.wait_lines(from, {"press", "release", "motion"}, 0);
    // Motion to the start may come first; then the press, motion to the end
    // point with the button held (the server may report it twice), and the
    // release there.
    std::vector<std::string> seen;
    for (const auto& line : logged) {
        const auto w = words(line);
        if (w[0] == "motion" && seen.empty()) continue;
        std::string entry = w[0] == "motion"
                                ? "motion " + w[1] + " " + w[2] + " held=" + std::to_string(std::stoi(w[3]) & 256)
                                : line.substr(0, line.rfind(' '));
        if (seen.empty() || seen.back() != entry) seen.push_back(entry);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{event("press", 1, x1, y1),
                                              "motion " + std::to_string(x2) + " " + std::to_string(y2) + " held=256",
                                              event("release", 1, x2, y2)}));
}

TEST_P(PointerTools, FromZoomNeedsAZoomFirst) {
    const json args = {{"x", 1}, {"y", 1}, {"from_zoom", true}};
    const json refused = {{"error", "invalid argument: from_zoom requires a vesk_zoom call on this display first"}};
    EXPECT_EQ(display_->on_display("vesk_input_click", args), refused);
    EXPECT_EQ(display_->on_display("vesk_input_move", args), refused);
    // Checked before the display lookup.
    json elsewhere = args;
    elsewhere["display_id"] = "d-nowhere";
    EXPECT_EQ(display_->call("vesk_input_click", elsewhere), refused);
    elsewhere["from_zoom"] = false;
    EXPECT_EQ(display_->call("vesk_input_click", elsewhere), (json{{"error", "display not found: d-nowhere"}}));
}

TEST_P(PointerTools, WindowFocusFrameAndClose) {
    ProbeWindow first(display_->x_display(), dir_.file("first.log"), {.window = {40, 40, 300, 200}, .name = "first"});
    ProbeWindow second(display_->x_display(), dir_.file("second.log"),
                       {.window = {600, 300, 300, 200}, .name = "second"});
    // Only the low 32 bits of the id count.
    const std::uint64_t high = std::uint64_t{1} << 32;
    for (const ProbeWindow* probe : {&first, &second, &first}) {
        EXPECT_EQ(display_->on_display("vesk_window_focus", {{"window_id", high + probe->id()}}), kSuccess);
        EXPECT_TRUE(XClient::eventually([&] { return probe->focused(); })) << probe->id();
    }

    const auto from = second.mark();
    EXPECT_EQ(display_->on_display("vesk_window_set_frame", {{"window_id", second.id()},
                                                             {"x", 200},
                                                             {"y", 150},
                                                             {"width", 350},
                                                             {"height", 250}}),
              kSuccess);
    EXPECT_FALSE(second.wait_lines(from, {"configure"}, 1).empty());
    EXPECT_TRUE(XClient::eventually([&] {
        const Rect frame = second.frame().second;
        const Rect inside = second.rect();
        return frame.x == 200 && frame.y == 150 && inside.width == 350 && inside.height == 250;
    })) << "frame at " << second.frame().second.x << "," << second.frame().second.y << " size "
        << second.rect().width << "x" << second.rect().height;

    EXPECT_EQ(display_->on_display("vesk_window_close", {{"window_id", high + second.id()}}), kSuccess);
    EXPECT_EQ(second.wait_lines(0, {"delete-request"}, 1).size(), 1u);
    EXPECT_TRUE(first.wait_lines(0, {"delete-request"}, 1, std::chrono::milliseconds(200)).empty());
}

INSTANTIATE_TEST_SUITE_P(Roads, PointerTools, testing::Values(Road::InProcess, Road::Socket), road_name);

}  // namespace
}  // namespace vesk_daemon_test
