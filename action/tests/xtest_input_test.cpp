#include "action/src/xtest_input.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "action/src/raw_input.hpp"
#include "action/tests/x_client.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_action::XtestInput;
using vesk_action_test::event_type;
using vesk_action_test::XClient;
using vesk_core::MouseButton;
using vesk_core::VeskError;

// One input event as the recorder window saw it.
struct Input {
    std::uint8_t type;
    std::uint8_t detail;
    std::uint16_t state;
    std::int16_t x;
    std::int16_t y;
    std::uint32_t time;
};

// A screen-sized override-redirect window with the keyboard focus that
// logs every button, key and motion event reaching it.
class Recorder {
public:
    explicit Recorder(const std::string& display) : client_(display) {
        constexpr std::uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                       XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                       XCB_EVENT_MASK_POINTER_MOTION;
        window_ = client_.create_window(client_.root(), 0, 0, 1280, 800, true, mask);
        client_.map(window_);
        xcb_set_input_focus(client_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        auto mapping = vesk_action::raw::get_mapping(client_.connection());
        EXPECT_TRUE(mapping.ok());
        if (mapping.ok()) mapping_ = *mapping;
        take();
    }

    // Everything recorded since the last call.
    std::vector<Input> take() {
        std::vector<Input> out;
        for (auto& e : client_.drain()) {
            const std::uint8_t type = event_type(*e);
            if (type < XCB_KEY_PRESS || type > XCB_MOTION_NOTIFY) continue;
            // Key, button and motion events share one layout.
            const auto* ev = reinterpret_cast<const xcb_button_press_event_t*>(e.get());
            out.push_back({type, ev->detail, ev->state, ev->root_x, ev->root_y, ev->time});
        }
        return out;
    }

    // The keycode that carries `keysym` in column 0 (or else column 1).
    xcb_keycode_t keycode(xcb_keysym_t keysym) const {
        const std::size_t per = mapping_.keysyms_per_keycode;
        for (int column : {0, 1}) {
            for (std::size_t i = 0; per && i * per + column < mapping_.keysyms.size(); ++i) {
                if (mapping_.keysyms[i * per + column] == keysym) return static_cast<xcb_keycode_t>(8 + i);
            }
        }
        ADD_FAILURE() << "keysym 0x" << std::hex << keysym << " not on the keyboard";
        return 0;
    }

    bool on_keyboard(xcb_keysym_t keysym) const {
        const std::size_t per = mapping_.keysyms_per_keycode;
        for (std::size_t i = 0; i < mapping_.keysyms.size(); ++i) {
            if (i % per < 2 && mapping_.keysyms[i] == keysym) return true;
        }
        return false;
    }

private:
    XClient client_;
    xcb_window_t window_;
    vesk_action::KeyboardMapping mapping_;
};

struct Key {
    std::uint8_t type;
    xcb_keycode_t code;
    std::uint16_t state;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << (k.type == XCB_KEY_PRESS ? "press " : "release ") << int(k.code) << " state " << k.state;
}

using Point = std::pair<std::int16_t, std::int16_t>;
Point at(std::int16_t x, std::int16_t y) { return {x, y}; }

std::vector<Key> keys_of(const std::vector<Input>& events) {
    std::vector<Key> out;
    for (const Input& e : events) {
        if (e.type == XCB_KEY_PRESS || e.type == XCB_KEY_RELEASE) out.push_back({e.type, e.detail, e.state});
    }
    return out;
}

std::vector<Input> buttons_of(const std::vector<Input>& events) {
    std::vector<Input> out;
    for (const Input& e : events) {
        if (e.type == XCB_BUTTON_PRESS || e.type == XCB_BUTTON_RELEASE) out.push_back(e);
    }
    return out;
}

constexpr std::uint8_t kPress = XCB_KEY_PRESS;
constexpr std::uint8_t kRelease = XCB_KEY_RELEASE;
constexpr std::uint16_t kShift = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t kControl = XCB_MOD_MASK_CONTROL;

constexpr xcb_keysym_t XK_a = 0x61, XK_b = 0x62, XK_c = 0x63, XK_1 = 0x31, XK_Return = 0xff0d,
                       XK_Shift_L = 0xffe1, XK_Control_L = 0xffe3, XK_EuroSign = 0x20ac;

class XtestInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = vesk_testing::XServer::start(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        auto input = XtestInput::create(server_->display());
        ASSERT_TRUE(input.ok()) << input.error().text();
        input_ = std::make_unique<XtestInput>(*input);
        recorder_ = std::make_unique<Recorder>(server_->display());
    }

    static std::unique_ptr<vesk_testing::XServer> server_;
    std::unique_ptr<XtestInput> input_;
    std::unique_ptr<Recorder> recorder_;
};

std::unique_ptr<vesk_testing::XServer> XtestInputTest::server_;

TEST_F(XtestInputTest, ClickCountsGiveThatManyClicksFiftyMillisecondsApart) {
    struct Case {
        std::uint32_t count;
        std::size_t clicks;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
        SCOPED_TRACE(c.count);
        ASSERT_TRUE(input_->click(100, 200, MouseButton::Left, c.count).ok());
        const auto buttons = buttons_of(recorder_->take());
        ASSERT_EQ(buttons.size(), 2 * c.clicks);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].type, i % 2 == 0 ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE);
            EXPECT_EQ(buttons[i].detail, 1);
            EXPECT_EQ(buttons[i].x, 100);
            EXPECT_EQ(buttons[i].y, 200);
        }
        // Each further press comes at least 50 ms (server time) after the
        // release before it.
        for (std::size_t i = 2; i < buttons.size(); i += 2) {
            EXPECT_GE(buttons[i].time - buttons[i - 1].time, 50u) << "before click " << i / 2 + 1;
        }
    }
}

TEST_F(XtestInputTest, ButtonsReachTheServerAsTheirXNumbers) {
    for (auto [button, number] : {std::pair{MouseButton::Left, 1}, {MouseButton::Right, 3}, {MouseButton::Middle, 2}}) {
        ASSERT_TRUE(input_->click(30, 40, button, 1).ok());
        const auto buttons = buttons_of(recorder_->take());
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0].detail, number);
        EXPECT_EQ(buttons[1].detail, number);
    }
}

TEST_F(XtestInputTest, ScrollSendsVerticalThenHorizontalWheelClicks) {
    struct Case {
        std::int32_t dx, dy;
        std::vector<std::uint8_t> wheel;
    };
    const std::vector<Case> cases = {
        {0, 3, {5, 5, 5}},
        {-2, -1, {4, 6, 6}},
        {2, 1, {5, 7, 7}},
        {0, 0, {}},
        // The smallest value has no 32-bit magnitude: nothing on that axis.
        {INT32_MIN, -1, {4}},
    };
    ASSERT_TRUE(input_->move_mouse(640, 400).ok());
    recorder_->take();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        ASSERT_TRUE(input_->scroll(c.dx, c.dy).ok());
        const auto buttons = buttons_of(recorder_->take());
        ASSERT_EQ(buttons.size(), 2 * c.wheel.size());
        for (std::size_t i = 0; i < c.wheel.size(); ++i) {
            EXPECT_EQ(buttons[2 * i].type, XCB_BUTTON_PRESS);
            EXPECT_EQ(buttons[2 * i].detail, c.wheel[i]);
            EXPECT_EQ(buttons[2 * i + 1].type, XCB_BUTTON_RELEASE);
            EXPECT_EQ(buttons[2 * i + 1].detail, c.wheel[i]);
        }
    }
    // The wheel does not move the pointer.
    auto pos = input_->get_cursor_position();
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(*pos, std::pair(640, 400));
}

TEST_F(XtestInputTest, DragPressesAtStartHoldsButtonOneAndReleasesAtEnd) {
    ASSERT_TRUE(input_->move_mouse(5, 5).ok());
    recorder_->take();
    ASSERT_TRUE(input_->drag(100, 120, 400, 300).ok());
    const auto events = recorder_->take();
    std::size_t press = events.size(), release = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].type == XCB_BUTTON_PRESS) press = i;
        if (events[i].type == XCB_BUTTON_RELEASE) release = i;
    }
    ASSERT_LT(press, events.size());
    ASSERT_LT(release, events.size());
    ASSERT_LT(press, release);
    EXPECT_EQ(buttons_of(events).size(), 2u);
    EXPECT_EQ(events[press].detail, 1);
    EXPECT_EQ(std::pair(events[press].x, events[press].y), at(100, 120));
    EXPECT_EQ(events[release].detail, 1);
    EXPECT_EQ(std::pair(events[release].x, events[release].y), at(400, 300));
    EXPECT_TRUE(events[release].state & XCB_BUTTON_MASK_1);
    // In between only motion straight to the end point, with button 1 held:
    // no intermediate points. (The server reports the warp before the
    // release as a motion too, even though the pointer is already there.)
    ASSERT_GT(release - press, 1u);
    for (std::size_t i = press + 1; i < release; ++i) {
        EXPECT_EQ(events[i].type, XCB_MOTION_NOTIFY);
        EXPECT_TRUE(events[i].state & XCB_BUTTON_MASK_1);
        EXPECT_EQ(std::pair(events[i].x, events[i].y), at(400, 300));
    }
    auto pos = input_->get_cursor_position();
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(*pos, std::pair(400, 300));
}

TEST_F(XtestInputTest, CursorPositionFollowsMoves) {
    for (auto [x, y] : {std::pair{10, 20}, {1279, 799}, {0, 0}}) {
        ASSERT_TRUE(input_->move_mouse(x, y).ok());
        auto pos = input_->get_cursor_position();
        ASSERT_TRUE(pos.ok()) << pos.error().text();
        EXPECT_EQ(*pos, std::pair(x, y));
    }
}

TEST_F(XtestInputTest, CoordinatesBeyondSixteenBitsSaturate) {
    // Wrapped to 16 bits, 100000 would become -31072 (left edge) and
    // -100000 would become 31072 (bottom edge).
    ASSERT_TRUE(input_->move_mouse(100000, -100000).ok());
    auto pos = input_->get_cursor_position();
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(*pos, std::pair(1279, 0));

    ASSERT_TRUE(input_->click(INT32_MIN, INT32_MAX, MouseButton::Left, 1).ok());
    pos = input_->get_cursor_position();
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(*pos, std::pair(0, 799));
    EXPECT_EQ(vesk_action::raw::coordinate(70000), 32767);
    EXPECT_EQ(vesk_action::raw::coordinate(-70000), -32768);
    EXPECT_EQ(vesk_action::raw::coordinate(-5), -5);
}

TEST_F(XtestInputTest, KeyPressesModifiersInOrderAndReleasesInReverse) {
    const xcb_keycode_t a = recorder_->keycode(XK_a), ret = recorder_->keycode(XK_Return),
                        ctrl = recorder_->keycode(XK_Control_L), shift = recorder_->keycode(XK_Shift_L),
                        one = recorder_->keycode(XK_1), c = recorder_->keycode(XK_c);
    struct Case {
        std::string key;
        std::vector<std::string> modifiers;
        std::vector<Key> expected;
    };
    const std::vector<Case> cases = {
        {"Return", {}, {{kPress, ret, 0}, {kRelease, ret, 0}}},
        {"a",
         {"Control_L", "Shift_L"},
         {{kPress, ctrl, 0},
          {kPress, shift, kControl},
          {kPress, a, kControl | kShift},
          {kRelease, a, kControl | kShift},
          {kRelease, shift, kControl | kShift},
          {kRelease, ctrl, kControl}}},
        {"c", {"Control_L"}, {{kPress, ctrl, 0}, {kPress, c, kControl}, {kRelease, c, kControl}, {kRelease, ctrl, kControl}}},
        // A keysym found in column 1 presses its key without Shift.
        {"A", {}, {{kPress, a, 0}, {kRelease, a, 0}}},
        // Not a keysym name, but one character: exclam, on the 1 key.
        {"!", {}, {{kPress, one, 0}, {kRelease, one, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        auto s = input_->key(k.key, k.modifiers);
        ASSERT_TRUE(s.ok()) << s.error().text();
        EXPECT_EQ(keys_of(recorder_->take()), k.expected);
    }
}

TEST_F(XtestInputTest, KeyNamesThatDoNotResolveFailBeforeAnyEvent) {
    ASSERT_FALSE(recorder_->on_keyboard(XK_EuroSign)) << "the test needs a layout without EuroSign";
    struct Case {
        std::string key;
        std::vector<std::string> modifiers;
        std::string detail;
    };
    const std::vector<Case> cases = {
        // Names of several characters never stand for their first one.
        {"Enter", {}, "unknown key: Enter"},
        {"ctrl+c", {}, "unknown key: ctrl+c"},
        {"PageDown", {}, "unknown key: PageDown"},
        {"return", {}, "unknown key: return"},
        {"", {}, "unknown key: "},
        {"a", {"ctrl"}, "unknown modifier: ctrl"},
        {"a", {"Control_L", "Alt"}, "unknown modifier: Alt"},
        {"EuroSign", {}, "no keycode for key: EuroSign"},
        {"€", {}, "no keycode for key: €"},
        {"a", {"Shift_L", "EuroSign"}, "no keycode for modifier: EuroSign"},
        // The key is resolved before the modifiers.
        {"Enter", {"ctrl"}, "unknown key: Enter"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        auto s = input_->key(k.key, k.modifiers);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), VeskError::invalid_argument(k.detail)) << s.error().text();
        EXPECT_TRUE(recorder_->take().empty());
    }
}

TEST_F(XtestInputTest, TypeTextShiftsColumnOneCharacters) {
    const xcb_keycode_t a = recorder_->keycode(XK_a), shift = recorder_->keycode(XK_Shift_L),
                        one = recorder_->keycode(XK_1);
    ASSERT_TRUE(input_->type_text(std::nullopt, "aA!").ok());
    const std::vector<Key> expected = {{kPress, a, 0},       {kRelease, a, 0},      {kPress, shift, 0},
                                       {kPress, a, kShift},  {kRelease, a, kShift}, {kRelease, shift, kShift},
                                       {kPress, shift, 0},   {kPress, one, kShift}, {kRelease, one, kShift},
                                       {kRelease, shift, kShift}};
    EXPECT_EQ(keys_of(recorder_->take()), expected);
}

TEST_F(XtestInputTest, LineBreaksPressReturn) {
    const xcb_keycode_t a = recorder_->keycode(XK_a), b = recorder_->keycode(XK_b),
                        ret = recorder_->keycode(XK_Return);
    // Line feed, carriage return and a CR LF pair are one Return each.
    auto s = input_->type_text(42u, "a\nb\r\na\r");
    ASSERT_TRUE(s.ok()) << s.error().text();
    const std::vector<Key> expected = {{kPress, a, 0},   {kRelease, a, 0},   {kPress, ret, 0}, {kRelease, ret, 0},
                                       {kPress, b, 0},   {kRelease, b, 0},   {kPress, ret, 0}, {kRelease, ret, 0},
                                       {kPress, a, 0},   {kRelease, a, 0},   {kPress, ret, 0}, {kRelease, ret, 0}};
    EXPECT_EQ(keys_of(recorder_->take()), expected);
}

TEST_F(XtestInputTest, TypingStopsAtTheFirstCharacterWithoutAKeycode) {
    ASSERT_FALSE(recorder_->on_keyboard(XK_EuroSign)) << "the test needs a layout without EuroSign";
    const xcb_keycode_t a = recorder_->keycode(XK_a), b = recorder_->keycode(XK_b);
    struct Case {
        std::string text;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"ab€c", "no keycode for keysym 0x20ac"},
        // A noncharacter has no keysym at all.
        {"ab\xEF\xB7\x90" "c", "unknown character: \xEF\xB7\x90"},
        // A byte that is not UTF-8 stands for U+FFFD, which no key carries.
        {"ab\xFF" "c", "no keycode for keysym 0x100fffd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        auto s = input_->type_keys(c.text);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), VeskError::invalid_argument(c.detail)) << s.error().text();
        const std::vector<Key> typed = {{kPress, a, 0}, {kRelease, a, 0}, {kPress, b, 0}, {kRelease, b, 0}};
        EXPECT_EQ(keys_of(recorder_->take()), typed);
    }
}

TEST_F(XtestInputTest, EmptyTextSendsNothing) {
    ASSERT_TRUE(input_->type_text(std::nullopt, "").ok());
    EXPECT_TRUE(recorder_->take().empty());
}

TEST(XtestInput, ServerWithoutXtestIsUnavailable) {
    auto server = vesk_testing::XServer::start({.extra_args = {"-extension", "XTEST"}});
    auto input = XtestInput::create(server->display());
    ASSERT_TRUE(input.ok()) << input.error().text();
    const std::vector<std::pair<const char*, vesk_core::Status>> results = {
        {"click", input->click(10, 10, MouseButton::Left, 1)},
        {"scroll", input->scroll(0, 1)},
        {"drag", input->drag(1, 1, 5, 5)},
        {"key", input->key("a", {})},
        {"type_text", input->type_text(std::nullopt, "a")},
    };
    for (const auto& [name, status] : results) {
        ASSERT_FALSE(status.ok()) << name;
        EXPECT_EQ(status.error().kind(), VeskError::Kind::DisplayUnavailable) << name;
    }
    // Warping needs no extension.
    EXPECT_TRUE(input->move_mouse(7, 8).ok());
    auto pos = input->get_cursor_position();
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(*pos, std::pair(7, 8));
}

TEST(XtestInput, UnreachableDisplayIsRefused) {
    auto input = XtestInput::create(":59998");
    ASSERT_FALSE(input.ok());
    EXPECT_EQ(input.error().text().rfind("display unavailable: cannot open display: ", 0), 0u);
}

}  // namespace
