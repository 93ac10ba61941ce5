// The pointer, keyboard, window and picture tools against a driver that only
// records what it is asked: the numbers that reach it after the handlers'
// conversions, the order of lookups and failures, and the result objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/driver.hpp"
#include "daemon/src/dispatch.hpp"
#include "daemon/src/handlers/image_result.hpp"
#include "daemon/src/protocol/json_text.hpp"
#include "daemon/src/handlers/resolve_coord.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nlohmann::json;
using vesk_core::MouseButton;
using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;
using vesk_daemon::handlers::DaemonState;
using vesk_daemon::handlers::ZoomContext;
using Clock = std::chrono::steady_clock;

const char* button_name(MouseButton b) {
    switch (b) {
        case MouseButton::Left: return "left";
        case MouseButton::Right: return "right";
        case MouseButton::Middle: return "middle";
    }
    return "?";
}

// Writes each call as one line of text; `fail_on` names an operation that
// answers DisplayUnavailable "gone" instead.
class RecordingDriver final : public vesk_core::Driver {
public:
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::vector<Clock::time_point> times() const {
        std::lock_guard guard(mutex_);
        return times_;
    }

    std::string fail_on;
    vesk_core::RegionCapture region{{'Z', 'O', 'O', 'M'}, 100, 50, 2.0};
    std::uint32_t window_at_cursor = 0;

    Status click(std::int32_t x, std::int32_t y, MouseButton b, std::uint32_t count) const override {
        return record("click", x, y, button_name(b), count);
    }
    Status move_mouse(std::int32_t x, std::int32_t y) const override { return record("move", x, y); }
    Status scroll(std::int32_t dx, std::int32_t dy) const override { return record("scroll", dx, dy); }
    Status drag(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const override {
        return record("drag", x1, y1, x2, y2);
    }
    Status type_text(std::optional<std::uint32_t> pid, std::string_view text) const override {
        return record("type", pid ? std::to_string(*pid) : "-", "[" + std::string(text) + "]");
    }
    Status key(std::string_view key, const std::vector<std::string>& modifiers) const override {
        std::string mods;
        for (const auto& m : modifiers) mods += (mods.empty() ? "" : ",") + m;
        return record("key", std::string(key), "[" + mods + "]");
    }
    Result<std::pair<std::int32_t, std::int32_t>> get_cursor_position() const override {
        VESK_TRY(record("cursor"));
        return std::pair{640, -7};
    }
    Result<vesk_core::Screenshot> screenshot() const override { return VeskError::not_supported(); }
    Result<vesk_core::Screenshot> screenshot_window(std::uint32_t window) const override {
        VESK_TRY(record("screenshot_window", window));
        return vesk_core::Screenshot{{'W', 'I', 'N'}};
    }
    Result<std::pair<std::uint32_t, vesk_core::Screenshot>> capture_at_cursor() const override {
        VESK_TRY(record("capture_at_cursor"));
        return std::pair{window_at_cursor, vesk_core::Screenshot{{'H', 'O', 'V'}}};
    }
    Result<vesk_core::RegionCapture> capture_region(std::uint32_t window, double x1, double y1, double x2,
                                                    double y2) const override {
        VESK_TRY(record("capture_region", window, x1, y1, x2, y2));
        return region;
    }
    Status focus_window(std::uint32_t window) const override { return record("focus", window); }
    Status set_window_frame(std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t w,
                            std::uint32_t h) const override {
        return record("frame", window, x, y, w, h);
    }
    Status close_window(std::uint32_t window) const override { return record("close", window); }
    Result<vesk_core::WindowState> get_window_state(std::uint32_t, std::uint32_t, bool, bool) const override {
        return VeskError::not_supported();
    }
    Result<vesk_core::DesktopOverview> get_desktop_overview() const override { return VeskError::not_supported(); }
    Status set_value(std::uint32_t, std::uint64_t, std::string_view) const override {
        return VeskError::not_supported();
    }
    Result<vesk_core::Bounds> element_frame(std::uint32_t, std::uint64_t) const override {
        return VeskError::not_supported();
    }
    Status invoke_menu(std::uint32_t, const std::vector<std::string>&) const override {
        return VeskError::not_supported();
    }
    Result<vesk_core::VerificationResult> verify_state(std::uint32_t,
                                                       const std::vector<vesk_core::StateExpectation>&) const override {
        return VeskError::not_supported();
    }
    Status click_element(std::uint32_t, std::uint64_t, MouseButton) const override {
        return VeskError::not_supported();
    }

private:
    template <typename... Values>
    Status record(const std::string& op, const Values&... values) const {
        std::ostringstream line;
        line << op;
        ((line << ' ' << values), ...);
        std::lock_guard guard(mutex_);
        calls_.push_back(line.str());
        times_.push_back(Clock::now());
        if (op == fail_on) return VeskError::display_unavailable("gone");
        return vesk_core::ok();
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    mutable std::vector<Clock::time_point> times_;
};

// Only the members these tools touch: the driver map and the zoom map.
std::shared_ptr<DaemonState> state_with(const std::shared_ptr<RecordingDriver>& driver) {
    auto state = std::make_shared<DaemonState>();
    state->drivers = std::make_shared<vesk_daemon::handlers::RwLocked<vesk_daemon::handlers::DriverMap>>();
    state->zoom = std::make_shared<vesk_daemon::handlers::Locked<vesk_daemon::handlers::ZoomMap>>();
    state->drivers->value["d"] = driver;
    state->drivers->value["plain"] = driver;
    state->zoom->value["d"] = ZoomContext{100, 50, 2.0};
    state->zoom->value["half"] = ZoomContext{7, -9, 0.5};
    state->drivers->value["half"] = driver;
    return state;
}

// The tool's value as the agent reads it (an image's bytes as Base64 text),
// or its error text as {"error": text}.
json call(const DaemonState& state, const std::string& tool, const json& arguments) {
    vesk_daemon::handlers::ClientSession session;
    auto result = vesk_daemon::server::dispatch_tool_call(state, session, {{"name", tool}, {"arguments", arguments}});
    if (!result) return {{"error", result.error().text()}};
    return json::parse(vesk_daemon::protocol::write_json(*result));
}

class PointerHandlers : public testing::Test {
protected:
    std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
    std::shared_ptr<DaemonState> state_ = state_with(driver_);
};

const json kSuccess = {{"success", true}};

TEST_F(PointerHandlers, NumbersReachTheDriverAsTheirLow32Bits) {
    const struct {
        const char* tool;
        json args;
        std::vector<std::string> calls;
    } rows[] = {
        // Display pixels: truncated toward zero, then the low 32 bits.
        {"vesk_input_click", {{"display_id", "d"}, {"x", 10.9}, {"y", -3.7}}, {"click 10 -3 left 1"}},
        {"vesk_input_click", {{"display_id", "d"}, {"x", 4294967396.0}, {"y", 1e300}}, {"click 100 -1 left 1"}},
        {"vesk_input_click", {{"display_id", "d"}, {"x", -1e300}, {"y", 2147483648.0}}, {"click 0 -2147483648 left 1"}},
        {"vesk_input_click", {{"display_id", "d"}, {"x", 1}, {"y", 2}, {"from_zoom", false}}, {"click 1 2 left 1"}},
        // Buttons and counts.
        {"vesk_input_click", {{"display_id", "d"}, {"x", 1}, {"y", 2}, {"button", "right"}, {"count", 3}},
         {"click 1 2 right 3"}},
        {"vesk_input_click", {{"display_id", "d"}, {"x", 1}, {"y", 2}, {"button", "middle"}, {"count", 0}},
         {"click 1 2 middle 0"}},
        {"vesk_input_click", {{"display_id", "d"}, {"x", 1}, {"y", 2}, {"button", "left"}, {"count", 4294967298}},
         {"click 1 2 left 2"}},
        // From the zoom image at origin (100, 50), scale 2: halves round away
        // from zero (10.5 -> 11, 4.5 -> 5, -1.5 -> -2).
        {"vesk_input_click", {{"display_id", "d"}, {"x", 21}, {"y", 9}, {"from_zoom", true}}, {"click 111 55 left 1"}},
        {"vesk_input_click", {{"display_id", "d"}, {"x", -3}, {"y", 0}, {"from_zoom", true}}, {"click 98 50 left 1"}},
        {"vesk_input_move", {{"display_id", "half"}, {"x", 10}, {"y", 10}, {"from_zoom", true}}, {"move 27 11"}},
        {"vesk_input_move", {{"display_id", "d"}, {"x", -0.9}, {"y", 799.99}}, {"move 0 799"}},
        {"vesk_input_drag",
         {{"display_id", "d"}, {"x1", 21}, {"y1", 9}, {"x2", 1e300}, {"y2", -1e300}, {"from_zoom", true}},
         // 1e300 / 2 clamps to INT32_MAX and 100 + it wraps.
         {"drag 111 55 -2147483549 -2147483598"}},
        {"vesk_input_drag", {{"display_id", "d"}, {"x1", 1.5}, {"y1", 2.5}, {"x2", 3.5}, {"y2", 4294967297.0}},
         {"drag 1 2 3 1"}},
        // Scroll steps and the defaults of the reader.
        {"vesk_input_scroll", {{"display_id", "d"}}, {"scroll 0 0"}},
        {"vesk_input_scroll", {{"display_id", "d"}, {"dx", 4294967297}, {"dy", -3}}, {"scroll 1 -3"}},
        // Text, key names and modifiers pass unchanged.
        {"vesk_input_type", {{"display_id", "d"}, {"text", ""}}, {"type - []"}},
        {"vesk_input_type", {{"display_id", "d"}, {"text", "h\xc3\xa9 !"}, {"pid", 4242}}, {"type 4242 [h\xc3\xa9 !]"}},
        {"vesk_input_key", {{"display_id", "d"}, {"key", "a"}, {"modifiers", {"shift", "Control_L"}}},
         {"key a [shift,Control_L]"}},
        {"vesk_input_key", {{"display_id", "d"}, {"key", "not a key"}}, {"key not a key []"}},
        // Windows.
        {"vesk_window_focus", {{"display_id", "d"}, {"window_id", 4294967297}}, {"focus 1"}},
        {"vesk_window_close", {{"display_id", "d"}, {"window_id", 0x400005}}, {"close 4194309"}},
        {"vesk_window_set_frame",
         {{"display_id", "d"},
          {"window_id", 7},
          {"x", -1},
          {"y", 2147483648},
          {"width", 4294967301},
          {"height", 0}},
         {"frame 7 -1 -2147483648 5 0"}},
    };
    for (const auto& row : rows) {
        auto before = driver_->calls().size();
        json result = call(*state_, row.tool, row.args);
        EXPECT_EQ(result, kSuccess) << row.tool << " " << row.args;
        auto calls = driver_->calls();
        std::vector<std::string> made(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
        EXPECT_EQ(made, row.calls) << row.tool << " " << row.args;
    }
}

TEST_F(PointerHandlers, FailuresComeBeforeAnyInput) {
    const struct {
        const char* tool;
        json args;
        std::string error;
    } rows[] = {
        // The zoom check comes before the lookup, even for an unknown display.
        {"vesk_input_click", {{"display_id", "nope"}, {"x", 1}, {"y", 1}, {"from_zoom", true}},
         "invalid argument: from_zoom requires a vesk_zoom call on this display first"},
        {"vesk_input_move", {{"display_id", "plain"}, {"x", 1}, {"y", 1}, {"from_zoom", true}},
         "invalid argument: from_zoom requires a vesk_zoom call on this display first"},
        {"vesk_input_drag",
         {{"display_id", "plain"}, {"x1", 1}, {"y1", 1}, {"x2", 2}, {"y2", 2}, {"from_zoom", true}},
         "invalid argument: from_zoom requires a vesk_zoom call on this display first"},
        // Display ids are exact keys.
        {"vesk_input_click", {{"display_id", "D"}, {"x", 1}, {"y", 1}}, "display not found: D"},
        {"vesk_input_click", {{"display_id", "nope"}, {"x", 1}, {"y", 1}, {"from_zoom", false}},
         "display not found: nope"},
        {"vesk_input_scroll", {{"display_id", "nope"}}, "display not found: nope"},
        {"vesk_input_get_cursor_position", {{"display_id", "nope"}}, "display not found: nope"},
        {"vesk_window_set_frame",
         {{"display_id", "nope"}, {"window_id", 1}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}},
         "display not found: nope"},
        {"vesk_capture_window", {{"display_id", "nope"}, {"window_id", 1}}, "display not found: nope"},
        {"vesk_zoom", {{"display_id", "nope"}, {"window_id", 1}, {"x1", 0}, {"y1", 0}, {"x2", 1}, {"y2", 1}},
         "display not found: nope"},
        {"vesk_hover", {{"display_id", "nope"}, {"x", 0}, {"y", 0}}, "display not found: nope"},
        // The reader refuses before anything else.
        {"vesk_input_click", {{"display_id", "d"}, {"x", 1}, {"y", 1}, {"button", "left "}},
         "invalid argument: invalid arguments: "},
        {"vesk_input_type", {{"display_id", "d"}, {"text", "x"}, {"pid", 4294967296}},
         "invalid argument: invalid arguments: "},
        {"vesk_wait", {{"ms", -1}}, "invalid argument: invalid arguments: "},
        {"vesk_wait", {{"ms", 1.5}}, "invalid argument: invalid arguments: "},
        // A NUL byte would cut the path short: nothing is written anywhere.
        {"vesk_capture_window", {{"display_id", "d"}, {"window_id", 1}, {"save_to", std::string("/tmp/x\0y", 8)}},
         "invalid argument: cannot write /tmp/x"},
    };
    for (const auto& row : rows) {
        json result = call(*state_, row.tool, row.args);
        ASSERT_TRUE(result.contains("error")) << row.tool << " " << row.args << " -> " << result;
        EXPECT_EQ(result["error"].get<std::string>().rfind(row.error, 0), 0u)
            << row.tool << " " << row.args << " -> " << result["error"];
    }
    // Only the capture with the NUL path reached the driver.
    EXPECT_EQ(driver_->calls(), std::vector<std::string>{"screenshot_window 1"});
}

TEST_F(PointerHandlers, DriverErrorsPassUnchanged) {
    driver_->fail_on = "key";
    EXPECT_EQ(call(*state_, "vesk_input_key", {{"display_id", "d"}, {"key", "a"}}),
              (json{{"error", "display unavailable: gone"}}));
    driver_->fail_on = "cursor";
    EXPECT_EQ(call(*state_, "vesk_input_get_cursor_position", {{"display_id", "d"}}),
              (json{{"error", "display unavailable: gone"}}));
    driver_->fail_on.clear();
    json position = call(*state_, "vesk_input_get_cursor_position", {{"display_id", "d"}});
    EXPECT_EQ(position, (json{{"x", 640}, {"y", -7}}));
    EXPECT_TRUE(position["x"].is_number_integer());
}

TEST_F(PointerHandlers, ResolveCoordTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    state_->zoom->value["wrap"] = ZoomContext{INT32_MAX, INT32_MIN, 1.0};
    state_->zoom->value["zero"] = ZoomContext{3, 4, 0.0};
    const struct {
        const char* display;
        double x, y;
        bool from_zoom;
        std::int64_t rx, ry;
    } rows[] = {
        // No zoom: 64-bit truncation; the display is not looked at.
        {"never-zoomed", 10.9, -3.7, false, 10, -3},
        {"never-zoomed", 1e300, -1e300, false, INT64_MAX, INT64_MIN},
        {"never-zoomed", nan, 4294967396.0, false, 0, 4294967396},
        {"never-zoomed", 0.5, -0.5, false, 0, 0},
        // Zoom (100, 50) at scale 2.
        {"d", 21, 9, true, 111, 55},
        {"d", -3, 0, true, 98, 50},
        {"d", -5, -5, true, 97, 47},  // -2.5 -> -3
        {"d", nan, nan, true, 100, 50},
        {"d", 1e300, -1e300, true, 100 + static_cast<std::int64_t>(INT32_MAX) - 4294967296,
         50 + static_cast<std::int64_t>(INT32_MIN)},
        // Scale 0.5 doubles.
        {"half", 10, 10, true, 27, 11},
        {"half", 0.25, -0.25, true, 8, -10},  // 0.5 -> 1, -0.5 -> -1
        // The origin plus the offset wraps in 32 bits.
        {"wrap", 1, -1, true, INT32_MIN, INT32_MAX},
        // Scale 0: v / 0 is infinite (clamped) or NaN (0).
        {"zero", 5, 0, true, 3 + static_cast<std::int64_t>(INT32_MAX) - 4294967296, 4},
    };
    for (const auto& row : rows) {
        auto r = vesk_daemon::handlers::resolve_coord(*state_, row.display, row.x, row.y, row.from_zoom);
        ASSERT_TRUE(r.ok()) << row.display << " " << row.x << "," << row.y;
        EXPECT_EQ(r->first, row.rx) << row.display << " " << row.x;
        EXPECT_EQ(r->second, row.ry) << row.display << " " << row.y;
    }
    auto missing = vesk_daemon::handlers::resolve_coord(*state_, "D", 1, 1, true);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              VeskError::invalid_argument("from_zoom requires a vesk_zoom call on this display first"));
}

TEST_F(PointerHandlers, CaptureAndZoomResults) {
    vesk_testing::TempDir dir;
    const std::string png_b64 = vesk_daemon::handlers::encode_png(std::vector<std::uint8_t>{'W', 'I', 'N'});
    EXPECT_EQ(call(*state_, "vesk_capture_window", {{"display_id", "d"}, {"window_id", 4294967297}}),
              (json{{"data", png_b64}, {"mimeType", "image/png"}}));
    const std::string path = dir.file("window.png");
    EXPECT_EQ(call(*state_, "vesk_capture_window", {{"display_id", "d"}, {"window_id", 5}, {"save_to", path}}),
              (json{{"bytes", 3}, {"saved_to", path}}));
    EXPECT_EQ(vesk_testing::read_file(path), "WIN");

    driver_->region = {{'Z', 'O', 'O', 'M'}, -20, 30, 0.25};
    const json zoom_args = {{"display_id", "plain"}, {"window_id", 4294967298}, {"x1", 1.5}, {"y1", -2},
                            {"x2", 300},           {"y2", 400}};
    const json zoom_object = {{"display_origin", {{"x", -20}, {"y", 30}}}, {"scale", 0.25}};
    json zoomed = call(*state_, "vesk_zoom", zoom_args);
    EXPECT_EQ(zoomed, (json{{"data", "Wk9PTQ=="}, {"mimeType", "image/png"}, {"zoom", zoom_object}}));
    EXPECT_TRUE(zoomed["zoom"]["scale"].is_number_float());
    EXPECT_EQ(driver_->calls().back(), "capture_region 2 1.5 -2 300 400");
    // The new context serves from_zoom calls on that display.
    EXPECT_EQ(call(*state_, "vesk_input_click", {{"display_id", "plain"}, {"x", 1}, {"y", 1}, {"from_zoom", true}}),
              kSuccess);
    EXPECT_EQ(driver_->calls().back(), "click -16 34 left 1");

    json with_file = zoom_args;
    with_file["save_to"] = dir.file("zoom.png");
    EXPECT_EQ(call(*state_, "vesk_zoom", with_file),
              (json{{"bytes", 4}, {"saved_to", dir.file("zoom.png")}, {"zoom", zoom_object}}));
    EXPECT_EQ(vesk_testing::read_file(dir.file("zoom.png")), "ZOOM");
}

TEST_F(PointerHandlers, ZoomContextIsStoredBeforeTheSaveAndKeptOnCaptureFailure) {
    vesk_testing::TempDir dir;
    const std::string missing = dir.file("no/such/dir/zoom.png");
    driver_->region = {{'Z'}, 10, 20, 1.0};
    json failed = call(*state_, "vesk_zoom",
                       {{"display_id", "plain"}, {"window_id", 1}, {"x1", 0}, {"y1", 0}, {"x2", 9}, {"y2", 9},
                        {"save_to", missing}});
    EXPECT_EQ(failed, (json{{"error", "invalid argument: cannot write " + missing +
                                          ": No such file or directory (os error 2)"}}));
    // The zoom whose image could not be saved is the one later calls use.
    EXPECT_EQ(call(*state_, "vesk_input_move", {{"display_id", "plain"}, {"x", 1}, {"y", 2}, {"from_zoom", true}}),
              kSuccess);
    EXPECT_EQ(driver_->calls().back(), "move 11 22");

    // A failed capture leaves that context as it was.
    driver_->fail_on = "capture_region";
    driver_->region = {{'Z'}, 500, 500, 3.0};
    EXPECT_EQ(call(*state_, "vesk_zoom",
                   {{"display_id", "plain"}, {"window_id", 1}, {"x1", 0}, {"y1", 0}, {"x2", 9}, {"y2", 9}}),
              (json{{"error", "display unavailable: gone"}}));
    driver_->fail_on.clear();
    EXPECT_EQ(call(*state_, "vesk_input_move", {{"display_id", "plain"}, {"x", 1}, {"y", 2}, {"from_zoom", true}}),
              kSuccess);
    EXPECT_EQ(driver_->calls().back(), "move 11 22");
}

TEST_F(PointerHandlers, HoverMovesWaitsAndCaptures) {
    using std::chrono::milliseconds;
    const std::string hov = vesk_daemon::handlers::encode_png(std::vector<std::uint8_t>{'H', 'O', 'V'});
    const struct {
        json args;
        std::uint32_t window;
        std::string move;
        milliseconds at_least;
        json result;
    } rows[] = {
        {{{"display_id", "d"}, {"x", 1e12}, {"y", -3.7}, {"duration_ms", 0}},
         0,
         "move 2147483647 -3",
         milliseconds(0),
         {{"capture", "full"}, {"cursor", {{"x", 1e12}, {"y", -3.7}}}, {"data", hov}, {"mimeType", "image/png"}}},
        // Hover takes display pixels even where a zoom context exists.
        {{{"display_id", "d"}, {"x", 100}, {"y", -1e300}, {"duration_ms", 200}},
         0x600001,
         "move 100 -2147483648",
         milliseconds(200),
         {{"capture", "window"}, {"cursor", {{"x", 100.0}, {"y", -1e300}}}, {"data", hov}, {"mimeType", "image/png"}}},
        // Without a duration it waits 1.5 s.
        {{{"display_id", "d"}, {"x", 5.5}, {"y", 6}},
         1,
         "move 5 6",
         milliseconds(1500),
         {{"capture", "window"}, {"cursor", {{"x", 5.5}, {"y", 6.0}}}, {"data", hov}, {"mimeType", "image/png"}}},
    };
    for (const auto& row : rows) {
        driver_->window_at_cursor = row.window;
        auto before = driver_->calls().size();
        json result = call(*state_, "vesk_hover", row.args);
        EXPECT_EQ(result, row.result) << row.args;
        EXPECT_TRUE(result["cursor"]["x"].is_number_float());
        auto calls = driver_->calls();
        auto times = driver_->times();
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before], row.move);
        EXPECT_EQ(calls[before + 1], "capture_at_cursor");
        EXPECT_GE(times[before + 1] - times[before], row.at_least) << row.args;
    }
    // A failed move waits for nothing and captures nothing.
    driver_->fail_on = "move";
    auto before = driver_->calls().size();
    EXPECT_EQ(call(*state_, "vesk_hover", {{"display_id", "d"}, {"x", 1}, {"y", 1}}),
              (json{{"error", "display unavailable: gone"}}));
    EXPECT_EQ(driver_->calls().size(), before + 1);
}

// A huge duration must not wrap into a short one. Each call runs on a
// detached thread that is still asleep when the test binary exits; a
// finished call is the fault.
TEST_F(PointerHandlers, HugeWaitsDoNotWakeAtOnce) {
    const std::uint64_t huge[] = {
        UINT64_MAX,
        std::uint64_t{1} << 63,
        18446744073710,  // in nanoseconds just past 2^64: a wrapped sum is half a millisecond
    };
    std::vector<std::shared_ptr<std::atomic<bool>>> finished;
    for (std::uint64_t ms : huge) {
        for (json request : {json{{"name", "vesk_wait"}, {"arguments", {{"ms", ms}}}},
                             json{{"name", "vesk_hover"},
                                  {"arguments", {{"display_id", "d"}, {"x", 1}, {"y", 1}, {"duration_ms", ms}}}}}) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            finished.push_back(done);
            std::thread([state = state_, done, request] {
                vesk_daemon::handlers::ClientSession session;
                (void)vesk_daemon::server::dispatch_tool_call(*state, session, request);
                done->store(true);
            }).detach();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (std::size_t i = 0; i < finished.size(); ++i)
        EXPECT_FALSE(finished[i]->load()) << "call " << i << " (ms " << huge[i / 2] << ") woke at once";
    // The hover calls moved the pointer and are still waiting to capture.
    auto calls = driver_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "move 1 1"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture_at_cursor"), 0);
}

}  // namespace
