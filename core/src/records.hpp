// Records that travel through the driver interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk_core {

enum class MouseButton : std::uint8_t { Left, Right, Middle };

// The core X button number of a mouse button: 1, 3 and 2.
inline std::uint8_t x_button(MouseButton b) {
    static constexpr std::uint8_t table[] = {1, 3, 2};
    return table[static_cast<std::uint8_t>(b)];
}

struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Bounds&) const = default;
};

// The bytes of one complete PNG file.
struct Screenshot {
    std::vector<std::uint8_t> png;
};

// A zoom capture: the PNG, the display origin of the captured rectangle and
// the zoom-image pixels per display pixel.
struct RegionCapture {
    std::vector<std::uint8_t> png;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    double scale = 1.0;
};

struct A11yElement {
    std::uint64_t index = 0;
    std::uint64_t depth = 0;
    std::optional<std::uint64_t> parent_index;
    std::string role;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> description;
    std::vector<std::string> actions;
    bool actionable = false;
    std::optional<bool> checked;
    std::optional<bool> enabled;
    std::optional<bool> selected;
    std::optional<Bounds> frame;
    bool operator==(const A11yElement&) const = default;
};

struct AccessibilityTree {
    std::vector<A11yElement> elements;
};

struct WindowState {
    std::uint32_t window_id = 0;
    std::optional<std::string> title;
    std::optional<std::string> app_name;
    Bounds bounds;
    std::optional<AccessibilityTree> tree;
    std::optional<Screenshot> screenshot;
};

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string name;
    bool operator==(const ProcessEntry&) const = default;
};

struct WindowEntry {
    std::uint32_t window_id = 0;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> title;
    std::uint64_t z_index = 0;
    bool on_screen = false;
    std::optional<Bounds> bounds;
    bool operator==(const WindowEntry&) const = default;
};

struct DesktopOverview {
    std::vector<ProcessEntry> processes;
    std::vector<WindowEntry> windows;
};

struct UserWindow {
    std::uint32_t pid = 0;
    std::string process;
    std::optional<std::string> title;
    std::optional<Bounds> bounds;
    bool operator==(const UserWindow&) const = default;
};

struct WindowExpectation {
    std::optional<bool> exists;
    std::optional<std::string> title_contains;
};

struct ElementExpectation {
    std::optional<std::string> role;
    std::optional<std::string> label_contains;
};

struct StateExpectation {
    std::optional<WindowExpectation> window;
    std::optional<ElementExpectation> element;
};

struct VerificationResult {
    std::string status;
    std::vector<std::pair<bool, std::string>> results;
};

}  // namespace vesk_core
