// The panel's arithmetic: cell and gap sizes from the user's screen, the
// place of each cell inside the container, picture sizes, pages, the
// container's geometry, cell labels and the viewer's window geometry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "preview/src/container_state.hpp"

namespace vesk_preview::layout {

inline constexpr std::uint32_t columns = 2;
inline constexpr std::uint32_t cells_per_page = 8;
inline constexpr std::uint32_t max_rows = cells_per_page / columns;

// Sizes derived once from the user's screen, in pixels.
struct Metrics {
    std::uint32_t screen_width = 0;
    std::uint32_t screen_height = 0;
    std::uint32_t cell_width = 0;
    std::uint32_t cell_height = 0;
    std::uint32_t gap = 0;
    std::uint32_t margin = 0;
    std::uint32_t edge = 0;
    std::uint32_t title_height = 0;
    std::uint32_t pager_height = 0;
    std::uint32_t top = 0;

    bool operator==(const Metrics&) const = default;
};

Metrics compute_metrics(std::uint32_t screen_width, std::uint32_t screen_height);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// One cell window's rectangle inside the container.
struct CellSlot {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CellSlot&) const = default;
};

// Slots for the first n cells of a page: two columns, each cell at the top
// left of its slot with the i-th picture size (the full cell size when
// `sizes` has no i-th entry).
std::vector<CellSlot> cell_slots(const Metrics& metrics, std::size_t n, const std::vector<Size>& sizes);

// The thumbnail size of a target screen: the screen scaled down, keeping its
// aspect, to fit one cell; never enlarged; never below 1 by 1.
Size picture_size(const Metrics& metrics, std::uint32_t target_width, std::uint32_t target_height);

// Pages needed for n cells (0 for none).
std::uint32_t page_count(std::size_t n);
// The index of the page that holds cell n - 1 (0 for no cells).
std::uint32_t last_page(std::size_t n);
// Pager moves, clamped to the pages of n cells.
std::uint32_t next_page(std::uint32_t page, std::size_t n);
std::uint32_t prev_page(std::uint32_t page);

// The container's wanted state for n cells showing page `page` (from 0):
// sized by the cells on that page, hugging the right edge of the screen.
container::ContainerState container_state(const Metrics& metrics, std::size_t n, std::uint32_t page);

// "{title} ({short id})": the id without its leading "d-" prefixes, cut to
// six characters.
std::string cell_label(std::string_view title, std::string_view display_id);

// The viewer's arguments after the program name: a window of 60% by 50% of
// the user's screen at (8, 8), connected to the local VNC port, with the
// server's password file when it has one.
std::vector<std::string> viewer_arguments(std::uint32_t screen_width, std::uint32_t screen_height,
                                          std::uint16_t port, std::string_view password_file = {});

}  // namespace vesk_preview::layout
