// The panel's arithmetic on several screen sizes.
#include "preview/src/layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vesk_preview::layout {
namespace {

TEST(Metrics, FollowTheScreen) {
    struct Case {
        std::uint32_t w, h;
        Metrics expected;
    };
    const Case cases[] = {
        {1920, 1080, {1920, 1080, 240, 135, 8, 8, 8, 28, 28, 56}},
        {1280, 800, {1280, 800, 160, 100, 8, 8, 8, 28, 28, 56}},
        {3840, 2160, {3840, 2160, 480, 270, 16, 16, 16, 32, 32, 64}},
        // Just at the thresholds: W/8 and H/8 take over.
        {1288, 808, {1288, 808, 161, 101, 8, 8, 8, 28, 28, 56}},
        {640, 480, {640, 480, 160, 100, 8, 8, 8, 28, 28, 56}},
        // A very tall screen: gap and title height stop at their upper bounds.
        {1920, 8000, {1920, 8000, 240, 1000, 16, 16, 16, 32, 32, 64}},
    };
    for (const auto& c : cases) EXPECT_EQ(compute_metrics(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(Slots, TwoColumnsFromTheTopLeft) {
    const Metrics m = compute_metrics(1920, 1080);
    const std::vector<Size> sizes = {{216, 135}, {100, 50}, {240, 135}};
    const std::vector<CellSlot> slots = cell_slots(m, 5, sizes);
    const std::vector<CellSlot> expected = {
        {8, 8, 216, 135},     {256, 8, 100, 50},    {8, 151, 240, 135},
        {256, 151, 240, 135},  // beyond the list: the full cell size
        {8, 294, 240, 135},
    };
    EXPECT_EQ(slots, expected);

    const Metrics big = compute_metrics(3840, 2160);
    const std::vector<CellSlot> eight = cell_slots(big, 8, {});
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight[7], (CellSlot{16 + 480 + 16, 16 + 3 * (270 + 16), 480, 270}));
    EXPECT_TRUE(cell_slots(m, 0, sizes).empty());
}

TEST(PictureSize, ScalesDownKeepingTheAspect) {
    struct Case {
        std::uint32_t screen_w, screen_h, tw, th;
        Size expected;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 800, {216, 135}},   // s = 135/800
        {1920, 1080, 1920, 1080, {240, 135}},  // exactly the cell's aspect
        {1920, 1080, 3000, 200, {240, 16}},    // width decides
        {1920, 1080, 200, 100, {200, 100}},    // no larger than a cell: own size
        {1920, 1080, 240, 135, {240, 135}},
        {1920, 1080, 0, 600, {1, 1}},
        {1920, 1080, 245760, 1, {240, 1}},     // s = 1/1024: never below one pixel
        {1280, 800, 1280, 800, {160, 100}},
        {3840, 2160, 1280, 800, {432, 270}},
        {800, 600, 1024, 768, {133, 100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picture_size(compute_metrics(c.screen_w, c.screen_h), c.tw, c.th), c.expected)
            << c.tw << "x" << c.th << " on " << c.screen_w << "x" << c.screen_h;
    }
}

TEST(Pages, CountAndMoves) {
    struct Case {
        std::size_t n;
        std::uint32_t pages, last;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {8, 1, 0}, {9, 2, 1}, {16, 2, 1}, {17, 3, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(page_count(c.n), c.pages) << c.n;
        EXPECT_EQ(last_page(c.n), c.last) << c.n;
    }
    EXPECT_EQ(next_page(0, 9), 1u);
    EXPECT_EQ(next_page(1, 9), 1u);  // already on the last page
    EXPECT_EQ(next_page(0, 0), 0u);  // no cells: stays on the first page
    EXPECT_EQ(next_page(5, 9), 1u);  // beyond the last page: back to it
    EXPECT_EQ(prev_page(1), 0u);
    EXPECT_EQ(prev_page(0), 0u);
}

TEST(ContainerGeometry, SizedByThePageAndHuggingTheRightEdge) {
    using container::ContainerState;
    struct Case {
        std::uint32_t screen_w, screen_h;
        std::size_t n;
        std::uint32_t page;
        ContainerState expected;
    };
    const Case cases[] = {
        {1920, 1080, 1, 0, {1, 1, 1656, 56, 256, 151, 28, false}},
        {1920, 1080, 2, 0, {1, 1, 1408, 56, 504, 151, 28, false}},
        {1920, 1080, 8, 0, {1, 1, 1408, 56, 504, 4 * 135 + 3 * 8 + 16, 28, false}},
        {1920, 1080, 9, 0, {1, 2, 1408, 56, 504, 4 * 135 + 3 * 8 + 16 + 28, 28, true}},
        {1920, 1080, 9, 1, {2, 2, 1656, 56, 256, 179, 28, true}},
        {1280, 800, 3, 0, {1, 1, 1280 - 344 - 8, 56, 344, 2 * 100 + 8 + 16, 28, false}},
        {3840, 2160, 4, 0, {1, 1, 3840 - 1008 - 16, 64, 480 * 2 + 16 + 32, 270 * 2 + 16 + 32, 32, false}},
        // Small screens: the container would start left of the screen, and
        // it is held at 0 instead of wrapping around.
        {300, 200, 2, 0, {1, 1, 0, 56, 344, 116, 28, false}},
        {352, 200, 2, 0, {1, 1, 0, 56, 344, 116, 28, false}},
        {353, 200, 2, 0, {1, 1, 1, 56, 344, 116, 28, false}},
        {0, 0, 1, 0, {1, 1, 0, 56, 176, 116, 28, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(container_state(compute_metrics(c.screen_w, c.screen_h), c.n, c.page), c.expected)
            << c.screen_w << "x" << c.screen_h << " n=" << c.n << " page=" << c.page;
    }
}

TEST(Labels, TitleAndShortId) {
    struct Case {
        const char* title;
        const char* id;
        const char* expected;
    };
    const Case cases[] = {
        {"VESK Agent", "d-3f9a1c0b2d4e", "VESK Agent (3f9a1c)"},
        {"VESK Agent", "d-d-abcdefgh", "VESK Agent (abcdef)"},  // every leading "d-" goes
        {"Desk", ":0", "Desk (:0)"},
        {"Desk", "d-", "Desk ()"},
        {"Büro", "d-ab", "Büro (ab)"},
        // Six characters, not six bytes.
        {"T", "d-ééééééé", "T (éééééé)"},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_label(c.title, c.id), c.expected) << c.id;
}

TEST(ViewerArguments, SixtyByFiftyPercentAtTheCorner) {
    EXPECT_EQ(viewer_arguments(1920, 1080, 5901),
              (std::vector<std::string>{"-geometry", "1152x540+8+8", "localhost:5901"}));
    EXPECT_EQ(viewer_arguments(1366, 768, 5999),
              (std::vector<std::string>{"-geometry", "819x384+8+8", "localhost:5999"}));
    EXPECT_EQ(viewer_arguments(4294967295u, 3, 1),
              (std::vector<std::string>{"-geometry", "2576980377x1+8+8", "localhost:1"}));
    // A server with a password: the viewer reads it from the file.
    EXPECT_EQ(viewer_arguments(1920, 1080, 5901, "/run/x/12.vncpasswd"),
              (std::vector<std::string>{"-geometry", "1152x540+8+8", "-passwd", "/run/x/12.vncpasswd",
                                        "localhost:5901"}));
}

}  // namespace
}  // namespace vesk_preview::layout
