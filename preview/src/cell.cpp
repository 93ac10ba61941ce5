#include "preview/src/cell.hpp"

#include <pthread.h>
#include <xcb/damage.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "core/src/x11.hpp"
#include "preview/src/gestures.hpp"
#include "preview/src/thumbnail.hpp"
#include "preview/src/x11.hpp"

namespace vesk_preview::cell {
namespace {

using namespace std::chrono_literals;
using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;
using vesk_preview::x11::Connection;

constexpr auto round_interval = 20ms;
constexpr auto frame_interval = 100ms;
constexpr std::uint32_t cell_opacity = 0xB3FFFFFF;
constexpr std::uint32_t title_background = 0xE6202020;
constexpr std::uint32_t title_foreground = 0xFFFFFFFF;
constexpr std::uint8_t bad_match = 8;
constexpr std::uint8_t bad_value = 2;

// The thread's working state once its window is up.
class Cell {
public:
    Cell(CellParams params, std::uint64_t serial, Sender<CellEvent> events, std::shared_ptr<CellMailbox> mailbox,
         Connection target, Connection user)
        : params_(std::move(params)),
          serial_(serial),
          events_(std::move(events)),
          mailbox_(std::move(mailbox)),
          target_(std::move(target)),
          user_(std::move(user)),
          rect_(params_.rect),
          title_text_(drawable_label(params_.label)) {}

    Status set_up() {
        auto geometry = target_.reply(xcb_get_geometry_reply, xcb_get_geometry(target_.get(), target_.root()));
        if (!geometry) return geometry.take_error();
        target_width_ = (*geometry)->width;
        target_height_ = (*geometry)->height;
        watch_damage();

        window_ = xcb_generate_id(user_.get());
        const std::uint32_t window_values[] = {
            user_.screen()->black_pixel,
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        VESK_TRY(user_.check(xcb_create_window_checked(
            user_.get(), XCB_COPY_FROM_PARENT, window_, params_.parent, x11::coord16(rect_.x),
            x11::coord16(rect_.y), x11::size16(rect_.width), x11::size16(rect_.height), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, user_.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
            window_values)));
        window_created_ = true;
        VESK_TRY(x11::set_title(user_, window_, params_.label));
        VESK_TRY(x11::set_opacity(user_, window_, cell_opacity));

        gc_ = xcb_generate_id(user_.get());
        const std::uint32_t gc_values[] = {0, 0xFFFFFFFF};
        VESK_TRY(user_.check(xcb_create_gc_checked(user_.get(), gc_, window_,
                                                   XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, gc_values)));
        xcb_map_window(user_.get(), window_);
        return user_.flush();
    }

    void run(const WorkerFlags& flags) {
        last_frame_ = Clock::now();
        while (!flags.stop.load()) {
            take_rect();
            follow_visibility();
            if (!handle_events()) break;
            if (!take_damage()) {
                send(CellEventKind::Failed);
                break;
            }
            if (visible_ && stale_ && Clock::now() - last_frame_ >= frame_interval && !draw_frame()) break;
            std::this_thread::sleep_for(round_interval);
        }
    }

    ~Cell() {
        if (window_created_) {
            xcb_destroy_window(user_.get(), window_);
            xcb_flush(user_.get());
        }
    }

private:
    void send(CellEventKind kind) { events_->send(CellEvent{kind, params_.display_id, serial_}); }

    void take_rect() {
        std::optional<CellRect> rect = mailbox_->rect.take();
        if (!rect) return;
        rect_ = *rect;
        stale_ = true;
        x11::move_resize(user_, window_, rect_.x, rect_.y, rect_.width, rect_.height);
        (void)user_.flush();
    }

    void follow_visibility() {
        const bool wanted = mailbox_->visible.load();
        if (wanted == visible_) return;
        visible_ = wanted;
        // A window mapped again shows its background until the next frame.
        if (visible_) stale_ = true;
        Status done = user_.check(visible_ ? xcb_map_window_checked(user_.get(), window_)
                                           : xcb_unmap_window_checked(user_.get(), window_));
        if (!done) std::fprintf(stderr, "preview cell map/unmap failed: %s\n", done.error().text().c_str());
    }

    // False when the cell must end.
    bool handle_events() {
        while (vesk_core::x11::Ptr<xcb_generic_event_t> event{xcb_poll_for_event(user_.get())}) {
            switch (event->response_type & 0x7F) {
                case XCB_BUTTON_PRESS: {
                    auto* press = reinterpret_cast<xcb_button_press_event_t*>(event.get());
                    if (press->detail != 1) break;
                    if (hits_close_box(hovered_, press->event_x, press->event_y, rect_.width,
                                       params_.title_height, params_.close_width)) {
                        send(CellEventKind::Closed);
                        return false;
                    }
                    if (clicks_.press(click_time(press->time), press->event_x, press->event_y))
                        send(CellEventKind::Activated);
                    break;
                }
                // The title bar comes and goes with the pointer, and exposed
                // parts of the window lost their picture: redraw.
                case XCB_ENTER_NOTIFY: hovered_ = stale_ = true; break;
                case XCB_LEAVE_NOTIFY: hovered_ = false, stale_ = true; break;
                case XCB_EXPOSE: stale_ = true; break;
                case XCB_DESTROY_NOTIFY:
                    if (reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == window_) {
                        window_created_ = false;
                        send(CellEventKind::Closed);
                        return false;
                    }
                    break;
                default: break;
            }
        }
        return !xcb_connection_has_error(user_.get());
    }

    // The server's timestamp of a click on a steady scale: the time between
    // two clicks is the time between the user's presses, however late this
    // thread gets to them (a frame may be on its way).
    Clock::time_point click_time(xcb_timestamp_t stamp) {
        if (last_stamp_) click_clock_ += std::chrono::milliseconds(static_cast<std::uint32_t>(stamp - *last_stamp_));
        last_stamp_ = stamp;
        return Clock::time_point(click_clock_);
    }

    // Asks the target display to report changes of its screen. Without the
    // DAMAGE extension every frame is drawn, as if the screen always
    // changed.
    void watch_damage() {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(target_.get(), &xcb_damage_id);
        if (!ext || !ext->present) return;
        vesk_core::x11::Ptr<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
            target_.get(), xcb_damage_query_version(target_.get(), XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        if (!version) return;
        const xcb_damage_damage_t damage = xcb_generate_id(target_.get());
        if (!target_.check(xcb_damage_create_checked(target_.get(), damage, target_.root(),
                                                     XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)))
            return;
        damage_ = damage;
        damage_event_ = static_cast<std::uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY);
    }

    // Notes reported changes of the target screen. False when the target
    // connection is lost.
    bool take_damage() {
        while (vesk_core::x11::Ptr<xcb_generic_event_t> event{xcb_poll_for_event(target_.get())}) {
            if (damage_ && (event->response_type & 0x7F) == damage_event_) stale_ = true;
        }
        if (!damage_) stale_ = true;
        return !xcb_connection_has_error(target_.get());
    }

    // False when the cell must end (Failed has been sent).
    bool draw_frame() {
        // Changes from here on are reported anew and bring the next frame.
        if (damage_) xcb_damage_subtract(target_.get(), damage_, XCB_NONE, XCB_NONE);
        stale_ = false;
        auto fail = [&] {
            send(CellEventKind::Failed);
            return false;
        };
        xcb_generic_error_t* raw_error = nullptr;
        vesk_core::x11::Ptr<xcb_get_image_reply_t> image(xcb_get_image_reply(
            target_.get(),
            xcb_get_image(target_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, target_.root(), 0, 0, target_width_,
                          target_height_, ~0u),
            &raw_error));
        vesk_core::x11::Ptr<xcb_generic_error_t> error(raw_error);
        if (error) {
            if (error->error_code == bad_match || error->error_code == bad_value) {
                last_frame_ = Clock::now();
                stale_ = true;  // tried again a frame later
                return true;
            }
            return fail();
        }
        if (!image) return fail();

        const std::uint8_t* data = xcb_get_image_data(image.get());
        const std::size_t size = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
        if (target_width_ == rect_.width && target_height_ == rect_.height) {
            const std::size_t stride = target_height_ ? size / target_height_ : 0;
            if (!x11::put_image(user_, window_, gc_, rect_.width, rect_.height, image->depth, data, stride))
                return fail();
        } else {
            // Only the usual 32-bit pixel layout is scaled; other layouts
            // leave the picture as it is.
            if (x11::bits_per_pixel(target_, image->depth) == 32) {
                std::vector<std::uint8_t> scaled = scale_bgrx(data, size, std::size_t{target_width_} * 4,
                                                              target_width_, target_height_, rect_.width,
                                                              rect_.height);
                if (!scaled.empty() && !x11::put_image(user_, window_, gc_, rect_.width, rect_.height, 24,
                                                       scaled.data(), std::size_t{rect_.width} * 4))
                    return fail();
            }
        }
        if (hovered_) draw_title_bar();
        if (!user_.flush()) return fail();
        last_frame_ = Clock::now();
        return true;
    }

    void draw_title_bar() {
        xcb_connection_t* c = user_.get();
        const std::uint32_t background[] = {title_background};
        xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, background);
        const xcb_rectangle_t bar{0, 0, x11::size16(rect_.width), params_.title_height};
        xcb_poly_fill_rectangle(c, window_, gc_, 1, &bar);
        if (auto font = x11::Font::open(user_, x11::text_font)) {
            const std::uint32_t values[] = {title_foreground, title_background, font->id()};
            xcb_change_gc(c, gc_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
            x11::image_text(user_, window_, gc_, 10, params_.title_height / 2 + 7, title_text_);
        }
        const std::uint32_t pen[] = {title_foreground, 2};
        xcb_change_gc(c, gc_, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH, pen);
        const std::int64_t cx = std::int64_t{rect_.width} - params_.close_width / 2;
        const std::int64_t cy = params_.title_height / 2;
        const xcb_segment_t cross[] = {
            {x11::coord16(cx + 6), x11::coord16(cy - 6), x11::coord16(cx - 6), x11::coord16(cy + 6)},
            {x11::coord16(cx - 6), x11::coord16(cy - 6), x11::coord16(cx + 6), x11::coord16(cy + 6)}};
        xcb_poly_segment(c, window_, gc_, 2, cross);
    }

    CellParams params_;
    std::uint64_t serial_;
    Sender<CellEvent> events_;
    std::shared_ptr<CellMailbox> mailbox_;
    Connection target_;
    Connection user_;
    CellRect rect_;
    std::string title_text_;
    std::uint16_t target_width_ = 0;
    std::uint16_t target_height_ = 0;
    xcb_window_t window_ = 0;
    bool window_created_ = false;
    xcb_gcontext_t gc_ = 0;
    bool hovered_ = false;
    bool visible_ = true;
    DoubleClickDetector clicks_;
    std::optional<xcb_timestamp_t> last_stamp_;
    std::chrono::milliseconds click_clock_{0};
    Clock::time_point last_frame_;
    // The DAMAGE object on the target root (0 without the extension), the
    // code of its events, and whether the picture is behind the screen.
    xcb_damage_damage_t damage_ = 0;
    std::uint8_t damage_event_ = 0;
    bool stale_ = true;
};

// Start-up: both connections, the window and its graphics context.
Result<std::unique_ptr<Cell>> start_up(CellParams params, std::uint64_t serial, Sender<CellEvent> events,
                                       std::shared_ptr<CellMailbox> mailbox) {
    auto target = vesk_core::x11::open_connection(params.target_display);
    if (!target) return VeskError::display_unavailable("cannot connect to target display: " + target.error().detail());
    auto user = x11::connect_user(params.user_display);
    if (!user) return user.take_error();
    auto cell = std::make_unique<Cell>(std::move(params), serial, std::move(events), std::move(mailbox),
                                       std::move(target).value(), std::move(user).value());
    VESK_TRY(cell->set_up());
    return cell;
}

}  // namespace

vesk_core::Result<PreviewCell> PreviewCell::start(CellParams params, Sender<CellEvent> events) {
    static std::atomic<std::uint64_t> next_serial{1};
    const std::uint64_t serial = next_serial.fetch_add(1);
    auto mailbox = std::make_shared<CellMailbox>();
    std::promise<StartupReport<bool>> report;
    auto reported = report.get_future();
    Worker worker = Worker::start([params = std::move(params), serial, events = std::move(events), mailbox,
                                   report = std::move(report)](const WorkerFlags& flags) mutable {
        pthread_setname_np(pthread_self(), "preview-cell");
        auto cell = start_up(std::move(params), serial, std::move(events), mailbox);
        if (!cell) {
            report.set_value(cell.error().text());
            return;
        }
        report.set_value(true);
        (*cell)->run(flags);
    });
    VESK_TRY(await_startup(reported, "preview cell thread died during startup"));
    return PreviewCell(std::move(worker), std::move(mailbox), serial);
}

void PreviewCell::set_rect(const CellRect& rect) { mailbox_->rect.post(rect); }

}  // namespace vesk_preview::cell
