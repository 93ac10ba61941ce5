// What the panel asks of the container window, and what the container's
// pager tells the panel.
#pragma once

#include <cstdint>

namespace vesk_preview::container {

struct ContainerState {
    std::uint32_t page = 1;  // shown page, counted from 1
    std::uint32_t pages = 1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t pager_height = 0;
    bool paged = false;  // more than one page's worth of cells: the pager bar is shown

    bool operator==(const ContainerState&) const = default;
};

enum class ContainerEvent : std::uint8_t { PrevPage = 0, NextPage = 1 };

}  // namespace vesk_preview::container
