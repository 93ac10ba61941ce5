#include "preview/src/gestures.hpp"

#include <cstdlib>

namespace vesk_preview {

bool DoubleClickDetector::press(Clock::time_point at, std::int32_t x, std::int32_t y) {
    if (last_ && at - last_->at <= double_click_interval &&
        std::llabs(std::int64_t{x} - last_->x) < double_click_distance &&
        std::llabs(std::int64_t{y} - last_->y) < double_click_distance) {
        last_.reset();
        return true;
    }
    last_ = Click{at, x, y};
    return false;
}

bool hits_close_box(bool hovered, std::int32_t x, std::int32_t y, std::uint32_t window_width,
                    std::uint16_t title_height, std::uint16_t close_width) {
    return hovered && y < title_height && std::int64_t{x} >= std::int64_t{window_width} - close_width;
}

std::optional<container::ContainerEvent> pager_click(const container::ContainerState& state, std::uint8_t button,
                                                      std::int32_t x, std::int32_t y) {
    if (button != 1 || !state.paged) return std::nullopt;
    if (std::int64_t{y} < std::int64_t{state.height} - state.pager_height) return std::nullopt;
    return std::int64_t{x} >= std::int64_t{state.width / 2} ? container::ContainerEvent::NextPage
                                                             : container::ContainerEvent::PrevPage;
}

std::string drawable_label(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (static_cast<unsigned char>(c) < 0x80) out += c;
        if (out.size() == 255) break;
    }
    return out;
}

}  // namespace vesk_preview
