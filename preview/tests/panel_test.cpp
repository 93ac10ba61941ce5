// The preview panel on a private desktop X server, showing a target X
// server painted in four known quadrants.
#include "preview/src/panel.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "preview/tests/desktop.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_server.hpp"

namespace vesk_preview {
namespace {

using namespace std::chrono_literals;
using namespace vesk_preview::testing;
using vesk_testing::XServer;

constexpr const char* closed_text = "display unavailable: preview panel is unavailable (user display closed)";
constexpr std::uint32_t container_background = 0x101418;
constexpr std::uint32_t title_background = 0x202020;
constexpr std::uint32_t white = 0xFFFFFF;

vesk_testing::XServerOptions screen(int width, int height) {
    vesk_testing::XServerOptions options;
    options.width = width;
    options.height = height;
    return options;
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        desk_ = XServer::start(screen(1920, 1080));
        target_ = XServer::start(screen(1280, 800));
        quadrants_ = std::make_unique<Quadrants>(target_->display());
        desk_conn_.emplace(connect(desk_->display()));
    }

    std::shared_ptr<PreviewPanel> make_panel() { return PreviewPanel::create({.user_display = desk_->display()}); }
    const Connection& desk() const { return *desk_conn_; }
    const std::string& desk_name() const { return desk_->display(); }
    const std::string& target_name() const { return target_->display(); }

    // The panel's container window, once there is exactly one.
    xcb_window_t container() {
        std::vector<xcb_window_t> found;
        wait_until([&] {
            found = named(desk(), desk().root(), "VESK Previews");
            return found.size() == 1;
        });
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? xcb_window_t{XCB_WINDOW_NONE} : found[0];
    }
    bool no_container() {
        return wait_until([&] { return named(desk(), desk().root(), "VESK Previews").empty(); });
    }
    bool container_at(xcb_window_t window, Geometry expected) {
        return wait_until([&] { return geometry(desk(), window) == expected; });
    }
    // Waits until the container holds `cells` cell windows of which exactly
    // `shown` are viewable, the cell labelled `label` among them or not as
    // `label_shown` says. Each cell maps and unmaps its own window on its
    // own thread, so while a page turns the old page's cells and the new
    // page's can be viewable together: a count alone can be met on the way.
    bool page_shows(xcb_window_t box, std::size_t cells, int shown, const std::string& label, bool label_shown) {
        return wait_until([&] {
            const std::vector<xcb_window_t> labelled = named(desk(), box, label);
            return children(desk(), box).size() == cells && viewable_count(desk(), box) == shown &&
                   labelled.size() == 1 && viewable(desk(), labelled[0]) == label_shown;
        });
    }

    void click(int x, int y) { testing::click(desk(), x, y); }
    void move(int x, int y) { move_pointer(desk(), x, y); }
    // Two clicks `gap` apart, the second `dx` pixels to the right.
    void double_click(int x, int y, std::chrono::milliseconds gap, int dx = 0) {
        click(x, y);
        std::this_thread::sleep_for(gap);
        click(x + dx, y);
    }

    // The rendering of a page text the way the pager bar draws it, in the
    // 40 by pager_height pixels that start at the text's x.
    Pixels pager_text(int container_width, const std::string& text) {
        const int w = container_width, h = 28;
        xcb_pixmap_t pixmap = xcb_generate_id(desk().get());
        xcb_create_pixmap(desk().get(), 24, pixmap, desk().root(), static_cast<std::uint16_t>(w), h);
        xcb_gcontext_t gc = xcb_generate_id(desk().get());
        const std::uint32_t fill[] = {container_background};
        xcb_create_gc(desk().get(), gc, pixmap, XCB_GC_FOREGROUND, fill);
        const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(w), h};
        xcb_poly_fill_rectangle(desk().get(), pixmap, gc, 1, &all);
        xcb_font_t font = xcb_generate_id(desk().get());
        xcb_open_font(desk().get(), font, 5, "10x20");
        const std::uint32_t values[] = {0xFFFFFFFF, container_background, font};
        xcb_change_gc(desk().get(), gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
        xcb_image_text_8(desk().get(), static_cast<std::uint8_t>(text.size()), pixmap, gc,
                         static_cast<std::int16_t>(w / 2 - 14), h / 2 + 7, text.c_str());
        Pixels p = grab(desk(), pixmap, w / 2 - 14, 0, 40, h);
        xcb_close_font(desk().get(), font);
        xcb_free_gc(desk().get(), gc);
        xcb_free_pixmap(desk().get(), pixmap);
        return p;
    }
    bool shows_page_text(xcb_window_t container, const std::string& text) {
        Geometry g = geometry(desk(), container);
        Pixels expected = pager_text(g.width, text);
        EXPECT_GT(std::count(expected.rgb.begin(), expected.rgb.end(), white), 10) << "reference text not drawn";
        return wait_until([&] {
            return grab(desk(), desk().root(), g.x + g.width / 2 - 14, g.y + g.height - 28, 40, 28) == expected;
        });
    }

    std::unique_ptr<XServer> desk_;
    std::unique_ptr<XServer> target_;
    std::unique_ptr<Quadrants> quadrants_;
    std::optional<Connection> desk_conn_;
};

TEST_F(PanelTest, ContainerAndThumbnailOnTheDesktop) {
    auto panel = make_panel();
    vesk_core::Status opened = panel->open("d-3f9a1c0b2d", target_name(), "VESK Agent");
    ASSERT_TRUE(opened.ok()) << opened.error().text();

    // One 1280x800 target on a 1920x1080 desktop: a 216x135 picture in a
    // container sized for one full cell, at the right edge.
    xcb_window_t box = container();
    EXPECT_EQ(geometry(desk(), box), (Geometry{1656, 56, 256, 151}));
    auto attributes = desk().reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(desk().get(), box));
    ASSERT_TRUE(attributes.ok());
    EXPECT_TRUE((*attributes)->override_redirect);
    auto opacity_atom = desk().intern_atom("_NET_WM_WINDOW_OPACITY");
    ASSERT_TRUE(opacity_atom.ok());
    auto opacity = desk().reply(xcb_get_property_reply,
                                xcb_get_property(desk().get(), 0, box, *opacity_atom, XCB_ATOM_CARDINAL, 0, 1));
    ASSERT_TRUE(opacity.ok());
    ASSERT_EQ(xcb_get_property_value_length(opacity->get()), 4);
    EXPECT_EQ(*static_cast<std::uint32_t*>(xcb_get_property_value(opacity->get())), 0xB3FFFFFFu);

    std::vector<xcb_window_t> cells = named(desk(), box, "VESK Agent (3f9a1c)");
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(geometry(desk(), cells[0]), (Geometry{8, 8, 216, 135}));

    // The container's background around the cell, the quadrants inside it.
    const int cx = 1656 + 8, cy = 56 + 8;
    EXPECT_EQ(pixel(desk(), 1656 + 3, 56 + 3), container_background);
    EXPECT_EQ(pixel(desk(), 1656 + 250, 56 + 140), container_background);
    EXPECT_TRUE(wait_until([&] {
        return pixel(desk(), cx + 54, cy + 34) == top_left && pixel(desk(), cx + 162, cy + 34) == top_right &&
               pixel(desk(), cx + 54, cy + 101) == bottom_left && pixel(desk(), cx + 162, cy + 101) == bottom_right;
    })) << std::hex << pixel(desk(), cx + 54, cy + 34) << " " << pixel(desk(), cx + 162, cy + 101);

    // Another window put on top is soon below the container again.
    xcb_window_t cover = xcb_generate_id(desk().get());
    const std::uint32_t values[] = {0x00FFFF, 1};
    xcb_create_window(desk().get(), XCB_COPY_FROM_PARENT, cover, desk().root(), 1600, 0, 320, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, desk().screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(desk().get(), cover);
    ASSERT_TRUE(desk().sync().ok());
    EXPECT_TRUE(wait_until([&] { return children(desk(), desk().root()).back() == box; }));
    EXPECT_TRUE(wait_until([&] { return pixel(desk(), cx + 54, cy + 34) == top_left; }));

    panel->close("d-3f9a1c0b2d");
    EXPECT_TRUE(no_container());
}

TEST_F(PanelTest, HoverShowsTheTitleBarAndTheCloseBoxClosesTheCell) {
    auto panel = make_panel();
    ASSERT_TRUE(panel->open("d-abcdef99", target_name(), "Hover").ok());
    xcb_window_t box = container();
    const int cx = 1664, cy = 64;  // the cell's top left on the desktop
    ASSERT_TRUE(wait_until([&] { return pixel(desk(), cx + 2, cy + 2) == top_left; }));

    move(cx + 100, cy + 100);
    // The title bar over the picture: its background, the label's text in
    // white from x 10, and the close box's cross centred 14 pixels from the
    // right edge; the picture below it stays.
    EXPECT_TRUE(wait_until([&] {
        return pixel(desk(), cx + 2, cy + 2) == title_background && pixel(desk(), cx + 202, cy + 14) == white &&
               pixel(desk(), cx + 100, cy + 27) == title_background;
    }));
    Pixels title = grab(desk(), desk().root(), cx + 10, cy, 150, 28);
    EXPECT_GT(std::count(title.rgb.begin(), title.rgb.end(), white), 20);
    EXPECT_EQ(pixel(desk(), cx + 54, cy + 101), bottom_left);

    // Leaving the cell: the next frame has no title bar.
    move(10, 10);
    EXPECT_TRUE(wait_until([&] { return pixel(desk(), cx + 2, cy + 2) == top_left; }));

    // The close box ends the cell; with no cell left the container goes too.
    click(cx + 202, cy + 14);
    EXPECT_TRUE(wait_until([&] { return children(desk(), box).empty(); }));
    EXPECT_TRUE(no_container());

    // Closing a cell does not close the panel.
    ASSERT_TRUE(panel->open("d-abcdef99", target_name(), "Again").ok());
    EXPECT_EQ(named(desk(), container(), "Again (abcdef)").size(), 1u);
}

TEST_F(PanelTest, NineCellsMakeTwoPagesWithAPager) {
    auto panel = make_panel();
    for (int i = 1; i <= 9; ++i) {
        vesk_core::Status opened = panel->open("d-cell" + std::to_string(i), target_name(), "Cell");
        ASSERT_TRUE(opened.ok()) << opened.error().text();
    }
    // The ninth cell shows alone on page 2 of 2, with the pager bar below.
    xcb_window_t box = container();
    EXPECT_TRUE(container_at(box, {1656, 56, 256, 179}));
    EXPECT_TRUE(page_shows(box, 9, 1, "Cell (cell9)", true));
    EXPECT_TRUE(shows_page_text(box, "2/2"));

    // The bar's left half goes back to the first page of eight.
    click(1656 + 40, 56 + 179 - 14);
    EXPECT_TRUE(container_at(box, {1408, 56, 504, 4 * 135 + 3 * 8 + 16 + 28}));
    EXPECT_TRUE(page_shows(box, 9, 8, "Cell (cell9)", false));
    EXPECT_TRUE(shows_page_text(box, "1/2"));
    EXPECT_EQ(geometry(desk(), named(desk(), box, "Cell (cell8)").at(0)), (Geometry{256, 8 + 3 * 143, 216, 135}));

    // A click above the bar turns no page; the right half goes forward.
    click(1408 + 400, 56 + 100);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(geometry(desk(), box), (Geometry{1408, 56, 504, 608}));
    click(1408 + 400, 56 + 608 - 14);
    EXPECT_TRUE(container_at(box, {1656, 56, 256, 179}));
    EXPECT_TRUE(shows_page_text(box, "2/2"));

    // Closing the ninth leaves one unpaged page of eight.
    panel->close("d-cell9");
    EXPECT_TRUE(container_at(box, {1408, 56, 504, 4 * 135 + 3 * 8 + 16}));
    EXPECT_TRUE(page_shows(box, 8, 8, "Cell (cell8)", true));
}

// A stand-in viewer that writes its pid, its DISPLAY and its arguments,
// one a line, to viewer.log.
class FakeViewer {
public:
    FakeViewer() : path_(ScopedEnv("PATH", dir_.path().string() + ":" + std::getenv("PATH"))) {}
    std::string log() const { return vesk_testing::read_file(dir_.file("viewer.log")); }

    void install() {
        const std::string script = dir_.file("vncviewer");
        std::ofstream(script) << "#!/bin/sh\n"
                              << "{ echo \"$$\"; echo \"$DISPLAY\"; for a in \"$@\"; do echo \"$a\"; done; } > '"
                              << dir_.file("viewer.tmp") << "' && mv '" << dir_.file("viewer.tmp") << "' '"
                              << dir_.file("viewer.log") << "'\n";
        chmod(script.c_str(), 0755);
    }

private:
    vesk_testing::TempDir dir_;
    ScopedEnv path_;
};

TEST_F(PanelTest, DoubleClickStartsTheViewerOnTheUsersDesktop) {
    FakeViewer viewer;
    viewer.install();
    // The daemon's own DISPLAY is not the user's desktop the panel is on.
    ScopedEnv display("DISPLAY", ":9999");
    auto panel = make_panel();
    panel->set_vnc_port("d-viewed", 5999);
    panel->set_vnc_port("d-viewed", 5901, "/private/1.vncpasswd");  // replaces the earlier port
    ASSERT_TRUE(panel->open("d-viewed", target_name(), "Viewed").ok());
    ASSERT_TRUE(panel->open("d-portless", target_name(), "Portless").ok());
    xcb_window_t box = container();
    ASSERT_TRUE(container_at(box, {1408, 56, 504, 151}));
    const int x1 = 1416 + 100, x2 = 1664 + 100, y = 64 + 80;

    struct Case {
        const char* what;
        int x;
        std::chrono::milliseconds gap;
        int dx;
    };
    const Case no_viewer[] = {
        {"clicks 500 ms apart", x1, 500ms, 0},
        {"clicks 6 pixels apart", x1, 100ms, 6},
        {"display without a VNC port", x2, 300ms, 0},
    };
    for (const auto& c : no_viewer) {
        double_click(c.x, y, c.gap, c.dx);
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(viewer.log(), "") << c.what;
    }

    double_click(x1, y, 300ms, 3);
    ASSERT_TRUE(wait_until([&] { return !viewer.log().empty(); }));
    std::istringstream lines(viewer.log());
    std::vector<std::string> logged;
    for (std::string line; std::getline(lines, line);) logged.push_back(line);
    ASSERT_EQ(logged.size(), 7u) << viewer.log();
    EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.end()),
              (std::vector<std::string>{desk_name(), "-geometry", "1152x540+8+8", "-passwd", "/private/1.vncpasswd",
                                        "localhost:5901"}));
    // The panel reaps the viewer once it has ended: no zombie is left.
    const std::string proc = "/proc/" + logged[0];
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(proc); })) << "viewer " << logged[0] << " not reaped";
}

TEST_F(PanelTest, AContainerDestroyedFromOutsideClosesThePanelForGood) {
    // Without a configured desktop the panel follows DISPLAY.
    ScopedEnv display("DISPLAY", desk_name());
    auto panel = PreviewPanel::create();
    ASSERT_TRUE(panel->open("d-first", target_name(), "First").ok());
    xcb_window_t box = container();
    xcb_destroy_window(desk().get(), box);
    ASSERT_TRUE(desk().sync().ok());

    // Opens fail from the moment the panel has seen its container go, and
    // none of them brings up a new container.
    std::string last;
    EXPECT_TRUE(wait_until([&] {
        vesk_core::Status opened = panel->open("d-second", target_name(), "Second");
        EXPECT_FALSE(opened.ok());
        last = opened.ok() ? "" : opened.error().text();
        return last == closed_text;
    })) << last;
    panel->close("d-first");
    panel->close("d-second");
    vesk_core::Status again = panel->open("d-third", target_name(), "Third");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), closed_text);
    EXPECT_TRUE(named(desk(), desk().root(), "VESK Previews").empty());
}

TEST_F(PanelTest, OpenFailuresNameWhatCouldNotBeReached) {
    struct Case {
        std::string user;
        std::string target;
        std::string message_start;
    };
    // A screen number the server does not have makes a display unreachable.
    const Case cases[] = {
        {desk_name(), target_name() + ".5",
         "display unavailable: cannot connect to target display: cannot open display: " + target_name() + ".5"},
        {desk_name() + ".5", target_name(),
         "display unavailable: cannot connect to " + desk_name() + ".5: cannot open display: " + desk_name() + ".5"},
    };
    for (const auto& c : cases) {
        auto panel = PreviewPanel::create({.user_display = c.user});
        vesk_core::Status opened = panel->open("d-x", c.target, "X");
        ASSERT_FALSE(opened.ok());
        EXPECT_TRUE(opened.error().text().starts_with(c.message_start)) << opened.error().text();
        EXPECT_TRUE(named(desk(), desk().root(), "VESK Previews").empty());
    }
}

TEST_F(PanelTest, ReopeningReplacesTheCellAndUnknownIdsAreIgnored) {
    auto panel = make_panel();
    ASSERT_TRUE(panel->open("d-same", target_name(), "First").ok());
    ASSERT_TRUE(panel->open("d-same", target_name(), "Zweite Büro").ok());
    xcb_window_t box = container();
    EXPECT_TRUE(wait_until([&] { return children(desk(), box).size() == 1; }));
    // The window's name keeps the whole label, non-ASCII characters included.
    EXPECT_EQ(named(desk(), box, "Zweite Büro (same)").size(), 1u);
    EXPECT_EQ(geometry(desk(), box), (Geometry{1656, 56, 256, 151}));

    panel->close("d-other");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(children(desk(), box).size(), 1u);
    panel->close("d-same");
    EXPECT_TRUE(no_container());
}

TEST_F(PanelTest, ALostTargetRemovesOnlyItsCell) {
    auto other = XServer::start(screen(640, 480));
    auto panel = make_panel();
    ASSERT_TRUE(panel->open("d-stays", target_name(), "Stays").ok());
    ASSERT_TRUE(panel->open("d-goes", other->display(), "Goes").ok());
    xcb_window_t box = container();
    ASSERT_TRUE(container_at(box, {1408, 56, 504, 151}));
    // A 640x480 target scaled into a 240x135 cell: 180x135.
    EXPECT_EQ(geometry(desk(), named(desk(), box, "Goes (goes)").at(0)), (Geometry{256, 8, 180, 135}));

    other.reset();  // the target's X server ends
    EXPECT_TRUE(container_at(box, {1656, 56, 256, 151}));
    EXPECT_TRUE(wait_until([&] { return children(desk(), box).size() == 1; }));
    EXPECT_EQ(named(desk(), box, "Stays (stays)").size(), 1u);
}

int thread_count() {
    int n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST_F(PanelTest, ShutdownStopsEveryThreadAndRemovesTheWindows) {
    const int before = thread_count();
    auto panel = make_panel();
    ASSERT_TRUE(panel->open("d-one", target_name(), "One").ok());
    ASSERT_TRUE(panel->open("d-two", target_name(), "Two").ok());
    container();
    EXPECT_EQ(thread_count(), before + 4);  // panel, container, two cells

    panel->shutdown();
    EXPECT_EQ(thread_count(), before);
    EXPECT_TRUE(named(desk(), desk().root(), "VESK Previews").empty());
    vesk_core::Status opened = panel->open("d-three", target_name(), "Three");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(), "display unavailable: preview panel is shut down");
    panel.reset();  // dropping it after shutdown is fine
    EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace vesk_preview
