// The composed driver of one display: input, capture, accessibility and
// window parts built for one display name, with the element click and the
// accessible text-input fallback of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/src/driver.hpp"

namespace vesk_driver {

class DefaultDriver final : public vesk_core::Driver {
public:
    // Builds the parts in the order input, capture, accessibility, window;
    // each checks that the display opens; the first failure is returned.
    static vesk_core::Result<std::shared_ptr<DefaultDriver>> create(std::string_view display);
    ~DefaultDriver() override;

    const std::string& display() const { return display_; }

    // InputDriver
    vesk_core::Status click(std::int32_t x, std::int32_t y, vesk_core::MouseButton button,
                            std::uint32_t count) const override;
    vesk_core::Status move_mouse(std::int32_t x, std::int32_t y) const override;
    vesk_core::Status scroll(std::int32_t dx, std::int32_t dy) const override;
    vesk_core::Status drag(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const override;
    vesk_core::Status type_text(std::optional<std::uint32_t> pid, std::string_view text) const override;
    vesk_core::Status key(std::string_view key, const std::vector<std::string>& modifiers) const override;
    vesk_core::Result<std::pair<std::int32_t, std::int32_t>> get_cursor_position() const override;
    // CaptureDriver
    vesk_core::Result<vesk_core::Screenshot> screenshot() const override;
    vesk_core::Result<vesk_core::Screenshot> screenshot_window(std::uint32_t window) const override;
    vesk_core::Result<std::pair<std::uint32_t, vesk_core::Screenshot>> capture_at_cursor() const override;
    vesk_core::Result<vesk_core::RegionCapture> capture_region(std::uint32_t window, double x1, double y1, double x2,
                                                               double y2) const override;
    // WindowDriver
    vesk_core::Status focus_window(std::uint32_t window) const override;
    vesk_core::Status set_window_frame(std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t width,
                                       std::uint32_t height) const override;
    vesk_core::Status close_window(std::uint32_t window) const override;
    // A11yDriver
    vesk_core::Result<vesk_core::WindowState> get_window_state(std::uint32_t pid, std::uint32_t window,
                                                               bool include_tree,
                                                               bool include_screenshot) const override;
    vesk_core::Result<vesk_core::DesktopOverview> get_desktop_overview() const override;
    vesk_core::Status set_value(std::uint32_t pid, std::uint64_t index, std::string_view value) const override;
    vesk_core::Result<vesk_core::Bounds> element_frame(std::uint32_t pid, std::uint64_t index) const override;
    vesk_core::Status invoke_menu(std::uint32_t pid, const std::vector<std::string>& path) const override;
    vesk_core::Result<vesk_core::VerificationResult> verify_state(
        std::uint32_t pid, const std::vector<vesk_core::StateExpectation>& expectations) const override;
    // Driver
    vesk_core::Status click_element(std::uint32_t pid, std::uint64_t index,
                                    vesk_core::MouseButton button) const override;

private:
    DefaultDriver(std::string display, std::unique_ptr<vesk_core::InputDriver> input,
                  std::unique_ptr<vesk_core::CaptureDriver> capture, std::unique_ptr<vesk_core::A11yDriver> a11y,
                  std::unique_ptr<vesk_core::WindowDriver> window);

    std::string display_;
    std::unique_ptr<vesk_core::InputDriver> input_;
    std::unique_ptr<vesk_core::CaptureDriver> capture_;
    std::unique_ptr<vesk_core::A11yDriver> a11y_;
    std::unique_ptr<vesk_core::WindowDriver> window_;
};

}  // namespace vesk_driver
