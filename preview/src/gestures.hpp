// What a click means to a cell or to the container's pager bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "preview/src/container_state.hpp"

namespace vesk_preview {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::nanoseconds double_click_interval{400'000'000};
// Both coordinates of the second click must be closer than this to the first.
inline constexpr std::int32_t double_click_distance = 6;

// Pairs button-1 clicks into double clicks: a click no later than the
// interval after the previous one and near it completes a pair; a pair is
// forgotten once complete, so a third click starts a new one.
class DoubleClickDetector {
public:
    // True when this click completes a double click.
    bool press(Clock::time_point at, std::int32_t x, std::int32_t y);

private:
    struct Click {
        Clock::time_point at;
        std::int32_t x;
        std::int32_t y;
    };
    std::optional<Click> last_;
};

// Whether a click at (x, y) in a cell window hits the close box in the top
// right corner of the title bar; the box is there only while hovered.
bool hits_close_box(bool hovered, std::int32_t x, std::int32_t y, std::uint32_t window_width,
                    std::uint16_t title_height, std::uint16_t close_width);

// The page event of a click in the container: button 1 in the pager bar of
// a paged container, the left half going back and the rest forward.
std::optional<container::ContainerEvent> pager_click(const container::ContainerState& state, std::uint8_t button,
                                                      std::int32_t x, std::int32_t y);

// The label as a cell's title bar draws it: characters outside ASCII
// removed, at most 255 bytes (one ImageText8 request).
std::string drawable_label(std::string_view label);

}  // namespace vesk_preview
