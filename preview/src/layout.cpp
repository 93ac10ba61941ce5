#include "preview/src/layout.hpp"

#include <algorithm>
#include <cmath>

#include "core/src/numeric.hpp"
#include "core/src/utf8.hpp"

namespace vesk_preview::layout {
namespace {

std::uint32_t to_u32(std::int64_t v) { return vesk_core::saturate_int<std::uint32_t>(std::max<std::int64_t>(v, 0)); }
std::int32_t to_i32(std::int64_t v) { return vesk_core::saturate_int<std::int32_t>(v); }

}  // namespace

Metrics compute_metrics(std::uint32_t w, std::uint32_t h) {
    Metrics m;
    m.screen_width = w;
    m.screen_height = h;
    m.cell_width = w >= 1288 ? w / 8 : 160;
    m.cell_height = h >= 808 ? h / 8 : 100;
    m.gap = std::clamp<std::uint32_t>(m.cell_height / 16, 8, 16);
    m.margin = m.gap;
    m.edge = m.gap;
    m.title_height = std::clamp<std::uint32_t>(m.cell_height / 6, 28, 32);
    m.pager_height = m.title_height;
    m.top = 2 * m.title_height;
    return m;
}

std::vector<CellSlot> cell_slots(const Metrics& m, std::size_t n, const std::vector<Size>& sizes) {
    std::vector<CellSlot> slots;
    slots.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t x = m.margin;
        if (i % 2 == 1) x += std::int64_t{m.cell_width} + m.gap;
        std::int64_t y = m.margin + static_cast<std::int64_t>(i / 2) * (std::int64_t{m.cell_height} + m.gap);
        Size size = i < sizes.size() ? sizes[i] : Size{m.cell_width, m.cell_height};
        slots.push_back({to_i32(x), to_i32(y), size.width, size.height});
    }
    return slots;
}

Size picture_size(const Metrics& m, std::uint32_t tw, std::uint32_t th) {
    if (tw == 0 || th == 0) return {1, 1};
    if (tw <= m.cell_width && th <= m.cell_height) return {tw, th};
    double s = std::min(static_cast<double>(m.cell_width) / tw, static_cast<double>(m.cell_height) / th);
    auto w = vesk_core::saturate_float<std::uint32_t>(std::floor(tw * s));
    auto h = vesk_core::saturate_float<std::uint32_t>(std::floor(th * s));
    return {std::clamp<std::uint32_t>(w, 1, std::max<std::uint32_t>(m.cell_width, 1)),
            std::clamp<std::uint32_t>(h, 1, std::max<std::uint32_t>(m.cell_height, 1))};
}

std::uint32_t page_count(std::size_t n) { return to_u32(static_cast<std::int64_t>((n + cells_per_page - 1) / cells_per_page)); }

std::uint32_t last_page(std::size_t n) { return n == 0 ? 0 : page_count(n) - 1; }

std::uint32_t next_page(std::uint32_t page, std::size_t n) {
    std::uint32_t last = std::max<std::uint32_t>(page_count(n), 1) - 1;
    return page >= last ? last : page + 1;
}

std::uint32_t prev_page(std::uint32_t page) { return page == 0 ? 0 : page - 1; }

container::ContainerState container_state(const Metrics& m, std::size_t n, std::uint32_t page) {
    const std::int64_t count = static_cast<std::int64_t>(n);
    const std::int64_t first = std::int64_t{cells_per_page} * page;
    const std::int64_t on_page = std::clamp<std::int64_t>(count - first, 0, cells_per_page);
    const std::int64_t cols = std::min<std::int64_t>(on_page, columns);
    const std::int64_t rows = std::min<std::int64_t>((on_page + 1) / 2, max_rows);
    const bool paged = n > cells_per_page;

    std::int64_t width = cols * m.cell_width + std::max<std::int64_t>(cols - 1, 0) * m.gap + 2 * std::int64_t{m.margin};
    std::int64_t height =
        rows * m.cell_height + std::max<std::int64_t>(rows - 1, 0) * m.gap + 2 * std::int64_t{m.margin};
    if (paged) height += m.pager_height;
    std::int64_t x = std::int64_t{m.screen_width} - width - m.edge;
    if (x <= 0) x = 0;

    container::ContainerState s;
    s.page = to_u32(std::int64_t{page} + 1);
    s.pages = page_count(n);
    s.x = to_i32(x);
    s.y = to_i32(m.top);
    s.width = to_u32(width);
    s.height = to_u32(height);
    s.pager_height = vesk_core::saturate_int<std::uint16_t>(m.pager_height);
    s.paged = paged;
    return s;
}

std::string cell_label(std::string_view title, std::string_view display_id) {
    std::string_view id = display_id;
    while (id.starts_with("d-")) id.remove_prefix(2);
    id = id.substr(0, vesk_core::utf8::prefix_bytes(id, 6));
    std::string label(title);
    label += " (";
    label += id;
    label += ")";
    return label;
}

std::vector<std::string> viewer_arguments(std::uint32_t w, std::uint32_t h, std::uint16_t port,
                                          std::string_view password_file) {
    std::uint64_t vw = std::uint64_t{w} * 6 / 10;
    std::uint64_t vh = std::uint64_t{h} * 5 / 10;
    std::vector<std::string> args{"-geometry", std::to_string(vw) + "x" + std::to_string(vh) + "+8+8"};
    if (!password_file.empty()) {
        args.emplace_back("-passwd");
        args.emplace_back(password_file);
    }
    args.push_back("localhost:" + std::to_string(port));
    return args;
}

}  // namespace vesk_preview::layout
