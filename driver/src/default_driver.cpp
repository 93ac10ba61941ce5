#include "driver/src/default_driver.hpp"

#include <utility>

#include "action/src/window_manager.hpp"
#include "core/src/x11.hpp"
#include "action/src/xtest_input.hpp"
#include "driver/src/element_ops.hpp"
#include "state/src/a11y.hpp"
#include "state/src/capture.hpp"

namespace vesk_driver {

using vesk_core::Result;
using vesk_core::Status;

namespace {

template <typename T>
Result<std::unique_ptr<T>> build(std::string_view display) {
    auto part = T::create(display);
    if (!part) return part.take_error();
    return std::make_unique<T>(std::move(*part));
}

// The element click and text input on this display, with the accessibility
// engine of this build.
ElementOps element_ops(const std::string& display, const vesk_core::InputDriver& input,
                       const vesk_core::A11yDriver& a11y) {
    ScreenSize screen = [&display]() -> Result<std::pair<std::uint32_t, std::uint32_t>> {
        auto conn = vesk_core::x11::open_connection(display);
        if (!conn) return conn.take_error();
        return std::pair<std::uint32_t, std::uint32_t>{conn->screen()->width_in_pixels,
                                                       conn->screen()->height_in_pixels};
    };
    return ElementOps{vesk_state::atspi_services(), input, a11y, std::move(screen)};
}

}  // namespace

Result<std::shared_ptr<DefaultDriver>> DefaultDriver::create(std::string_view display) {
    auto input = build<vesk_action::XtestInput>(display);
    if (!input) return input.take_error();
    auto capture = build<vesk_state::X11Capture>(display);
    if (!capture) return capture.take_error();
    auto a11y = build<vesk_state::AtspiA11y>(display);
    if (!a11y) return a11y.take_error();
    auto window = build<vesk_action::X11WindowManager>(display);
    if (!window) return window.take_error();
    return std::shared_ptr<DefaultDriver>(new DefaultDriver(std::string(display), std::move(*input),
                                                            std::move(*capture), std::move(*a11y),
                                                            std::move(*window)));
}

DefaultDriver::DefaultDriver(std::string display, std::unique_ptr<vesk_core::InputDriver> input,
                             std::unique_ptr<vesk_core::CaptureDriver> capture,
                             std::unique_ptr<vesk_core::A11yDriver> a11y,
                             std::unique_ptr<vesk_core::WindowDriver> window)
    : display_(std::move(display)),
      input_(std::move(input)),
      capture_(std::move(capture)),
      a11y_(std::move(a11y)),
      window_(std::move(window)) {}

DefaultDriver::~DefaultDriver() = default;

// Input
Status DefaultDriver::click(std::int32_t x, std::int32_t y, vesk_core::MouseButton button,
                            std::uint32_t count) const {
    return input_->click(x, y, button, count);
}
Status DefaultDriver::move_mouse(std::int32_t x, std::int32_t y) const { return input_->move_mouse(x, y); }
Status DefaultDriver::scroll(std::int32_t dx, std::int32_t dy) const { return input_->scroll(dx, dy); }
Status DefaultDriver::drag(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const {
    return input_->drag(x1, y1, x2, y2);
}
Status DefaultDriver::type_text(std::optional<std::uint32_t> pid, std::string_view text) const {
    return element_ops(display_, *input_, *a11y_).type_text(pid, text);
}
Status DefaultDriver::key(std::string_view key, const std::vector<std::string>& modifiers) const {
    return input_->key(key, modifiers);
}
Result<std::pair<std::int32_t, std::int32_t>> DefaultDriver::get_cursor_position() const {
    return input_->get_cursor_position();
}

// Capture
Result<vesk_core::Screenshot> DefaultDriver::screenshot() const { return capture_->screenshot(); }
Result<vesk_core::Screenshot> DefaultDriver::screenshot_window(std::uint32_t window) const {
    return capture_->screenshot_window(window);
}
Result<std::pair<std::uint32_t, vesk_core::Screenshot>> DefaultDriver::capture_at_cursor() const {
    return capture_->capture_at_cursor();
}
Result<vesk_core::RegionCapture> DefaultDriver::capture_region(std::uint32_t window, double x1, double y1, double x2,
                                                               double y2) const {
    return capture_->capture_region(window, x1, y1, x2, y2);
}

// Window
Status DefaultDriver::focus_window(std::uint32_t window) const { return window_->focus_window(window); }
Status DefaultDriver::set_window_frame(std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t width,
                                       std::uint32_t height) const {
    return window_->set_window_frame(window, x, y, width, height);
}
Status DefaultDriver::close_window(std::uint32_t window) const { return window_->close_window(window); }

// Accessibility
Result<vesk_core::WindowState> DefaultDriver::get_window_state(std::uint32_t pid, std::uint32_t window,
                                                               bool include_tree, bool include_screenshot) const {
    return a11y_->get_window_state(pid, window, include_tree, include_screenshot);
}
Result<vesk_core::DesktopOverview> DefaultDriver::get_desktop_overview() const {
    return a11y_->get_desktop_overview();
}
Status DefaultDriver::set_value(std::uint32_t pid, std::uint64_t index, std::string_view value) const {
    return a11y_->set_value(pid, index, value);
}
Result<vesk_core::Bounds> DefaultDriver::element_frame(std::uint32_t pid, std::uint64_t index) const {
    return a11y_->element_frame(pid, index);
}
Status DefaultDriver::invoke_menu(std::uint32_t pid, const std::vector<std::string>& path) const {
    return a11y_->invoke_menu(pid, path);
}
Result<vesk_core::VerificationResult> DefaultDriver::verify_state(
    std::uint32_t pid, const std::vector<vesk_core::StateExpectation>& expectations) const {
    return a11y_->verify_state(pid, expectations);
}

// Driver
Status DefaultDriver::click_element(std::uint32_t pid, std::uint64_t index, vesk_core::MouseButton button) const {
    return element_ops(display_, *input_, *a11y_).click_element(pid, index, button);
}

}  // namespace vesk_driver
