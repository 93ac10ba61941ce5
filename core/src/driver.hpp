// The driver interfaces through which everything that acts on a display is
// done. Operations block the calling thread and return a Result; driver
// objects hold only their display name, so one object serves any number of
// concurrent calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/records.hpp"

namespace vesk_core {

class InputDriver {
public:
    virtual ~InputDriver() = default;
    virtual Status click(std::int32_t x, std::int32_t y, MouseButton button, std::uint32_t count) const = 0;
    virtual Status move_mouse(std::int32_t x, std::int32_t y) const = 0;
    virtual Status scroll(std::int32_t dx, std::int32_t dy) const = 0;
    virtual Status drag(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const = 0;
    virtual Status type_text(std::optional<std::uint32_t> pid, std::string_view text) const = 0;
    virtual Status key(std::string_view key, const std::vector<std::string>& modifiers) const = 0;
    virtual Result<std::pair<std::int32_t, std::int32_t>> get_cursor_position() const = 0;
};

class CaptureDriver {
public:
    virtual ~CaptureDriver() = default;
    virtual Result<Screenshot> screenshot() const = 0;
    virtual Result<Screenshot> screenshot_window(std::uint32_t window) const = 0;
    virtual Result<std::pair<std::uint32_t, Screenshot>> capture_at_cursor() const = 0;
    virtual Result<RegionCapture> capture_region(std::uint32_t window, double x1, double y1, double x2,
                                                 double y2) const = 0;
};

class WindowDriver {
public:
    virtual ~WindowDriver() = default;
    virtual Status focus_window(std::uint32_t window) const = 0;
    virtual Status set_window_frame(std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t width,
                                    std::uint32_t height) const = 0;
    virtual Status close_window(std::uint32_t window) const = 0;
};

class A11yDriver {
public:
    virtual ~A11yDriver() = default;
    virtual Result<WindowState> get_window_state(std::uint32_t pid, std::uint32_t window, bool include_tree,
                                                 bool include_screenshot) const = 0;
    virtual Result<DesktopOverview> get_desktop_overview() const = 0;
    virtual Status set_value(std::uint32_t pid, std::uint64_t index, std::string_view value) const = 0;
    virtual Result<Bounds> element_frame(std::uint32_t pid, std::uint64_t index) const = 0;
    virtual Status invoke_menu(std::uint32_t pid, const std::vector<std::string>& path) const = 0;
    virtual Result<VerificationResult> verify_state(std::uint32_t pid,
                                                    const std::vector<StateExpectation>& expectations) const = 0;
};

class Driver : public InputDriver, public CaptureDriver, public WindowDriver, public A11yDriver {
public:
    virtual Status click_element(std::uint32_t pid, std::uint64_t index, MouseButton button) const = 0;
};

}  // namespace vesk_core
