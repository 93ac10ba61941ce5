#include "preview/src/container.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "core/src/x11.hpp"
#include "preview/src/gestures.hpp"
#include "preview/src/x11.hpp"

namespace vesk_preview::container {
namespace {

using namespace std::chrono_literals;
using vesk_core::Result;
using vesk_core::Status;
using vesk_preview::x11::Connection;

constexpr auto round_interval = 20ms;
constexpr std::uint32_t background = 0x101418;
constexpr std::uint32_t foreground = 0xFFFFFFFF;
constexpr std::uint32_t container_opacity = 0xB3FFFFFF;
constexpr std::uint8_t bad_window = 3;

class Container {
public:
    Container(Connection user, const ContainerState& first, Sender<ContainerEvent> events,
              std::shared_ptr<ContainerMailbox> mailbox)
        : user_(std::move(user)), state_(first), events_(std::move(events)), mailbox_(std::move(mailbox)) {}

    Status set_up(std::string_view title) {
        window_ = xcb_generate_id(user_.get());
        const std::uint32_t values[] = {background, 1,
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_EXPOSURE |
                                            XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        VESK_TRY(user_.check(xcb_create_window_checked(
            user_.get(), XCB_COPY_FROM_PARENT, window_, user_.root(), x11::coord16(state_.x),
            x11::coord16(state_.y), x11::size16(state_.width), x11::size16(state_.height), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, user_.screen()->root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values)));
        window_created_ = true;
        VESK_TRY(x11::set_title(user_, window_, title));
        VESK_TRY(x11::set_opacity(user_, window_, container_opacity));
        gc_ = xcb_generate_id(user_.get());
        const std::uint32_t gc_values[] = {foreground};
        VESK_TRY(user_.check(xcb_create_gc_checked(user_.get(), gc_, window_, XCB_GC_FOREGROUND, gc_values)));
        xcb_map_window(user_.get(), window_);
        return user_.flush();
    }

    xcb_window_t window() const { return window_; }

    // Runs until stopped or until the window or the connection is lost;
    // returns true in the latter case.
    bool run(const WorkerFlags& flags) {
        while (!flags.stop.load()) {
            take_state();
            if (!handle_events()) return true;
            const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
            xcb_configure_window(user_.get(), window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
            if (state_.paged) draw_pager();
            if (!user_.flush()) return true;
            std::this_thread::sleep_for(round_interval);
        }
        // Stopped by the panel: the window may still have been destroyed
        // from outside before this thread saw it.
        auto* error = xcb_request_check(user_.get(), xcb_destroy_window_checked(user_.get(), window_));
        window_created_ = false;
        const bool lost = (error && error->error_code == bad_window) || xcb_connection_has_error(user_.get());
        std::free(error);
        return lost;
    }

    ~Container() {
        if (window_created_) {
            xcb_destroy_window(user_.get(), window_);
            xcb_flush(user_.get());
        }
    }

private:
    void take_state() {
        std::optional<ContainerState> next = mailbox_->take();
        if (!next) return;
        if (next->x != state_.x || next->y != state_.y || next->width != state_.width ||
            next->height != state_.height)
            x11::move_resize(user_, window_, next->x, next->y, next->width, next->height);
        state_ = *next;
    }

    // False when the window or the connection is gone.
    bool handle_events() {
        while (vesk_core::x11::Ptr<xcb_generic_event_t> event{xcb_poll_for_event(user_.get())}) {
            switch (event->response_type & 0x7F) {
                case XCB_BUTTON_PRESS: {
                    auto* press = reinterpret_cast<xcb_button_press_event_t*>(event.get());
                    if (auto page = pager_click(state_, press->detail, press->event_x, press->event_y))
                        events_->send(*page);
                    break;
                }
                case XCB_DESTROY_NOTIFY:
                    if (reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == window_) {
                        window_created_ = false;
                        return false;
                    }
                    break;
                default: break;
            }
        }
        return !xcb_connection_has_error(user_.get());
    }

    void draw_pager() {
        xcb_connection_t* c = user_.get();
        const std::int64_t width = state_.width;
        const std::int64_t bar_top = std::int64_t{state_.height} - state_.pager_height;
        const std::int64_t mid = bar_top + state_.pager_height / 2;

        const std::uint32_t fill[] = {background};
        xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, fill);
        const xcb_rectangle_t bar{0, x11::coord16(bar_top), x11::size16(width), state_.pager_height};
        xcb_poly_fill_rectangle(c, window_, gc_, 1, &bar);

        const std::uint32_t pen[] = {foreground, 2};
        xcb_change_gc(c, gc_, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH, pen);
        auto segment = [](std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
            return xcb_segment_t{x11::coord16(x1), x11::coord16(y1), x11::coord16(x2), x11::coord16(y2)};
        };
        const xcb_segment_t chevrons[] = {
            segment(26, mid - 6, 14, mid), segment(14, mid, 26, mid + 6),
            segment(width - 26, mid - 6, width - 14, mid), segment(width - 14, mid, width - 26, mid + 6)};
        xcb_poly_segment(c, window_, gc_, 4, chevrons);

        if (auto font = x11::Font::open(user_, x11::text_font)) {
            const std::uint32_t values[] = {foreground, background, font->id()};
            xcb_change_gc(c, gc_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
            const std::string text = std::to_string(state_.page) + "/" + std::to_string(state_.pages);
            x11::image_text(user_, window_, gc_, width / 2 - 14, mid + 7, text);
        }
        const std::uint32_t thin[] = {0};
        xcb_change_gc(c, gc_, XCB_GC_LINE_WIDTH, thin);
    }

    Connection user_;
    ContainerState state_;
    Sender<ContainerEvent> events_;
    std::shared_ptr<ContainerMailbox> mailbox_;
    xcb_window_t window_ = 0;
    bool window_created_ = false;
    xcb_gcontext_t gc_ = 0;
};

}  // namespace

Result<PreviewContainer> PreviewContainer::start(std::string_view title, std::string user_display,
                                                 const ContainerState& first, Sender<ContainerEvent> events) {
    auto mailbox = std::make_shared<ContainerMailbox>();
    auto lost = std::make_shared<std::atomic<bool>>(false);
    std::promise<StartupReport<xcb_window_t>> report;
    auto reported = report.get_future();
    Worker worker = Worker::start([title = std::string(title), user_display = std::move(user_display), first,
                                   events = std::move(events), mailbox, lost,
                                   report = std::move(report)](const WorkerFlags& flags) mutable {
        auto user = x11::connect_user(user_display);
        if (!user) {
            report.set_value(user.error().text());
            return;
        }
        Container container(std::move(user).value(), first, std::move(events), mailbox);
        if (Status up = container.set_up(title); !up) {
            report.set_value(up.error().text());
            return;
        }
        report.set_value(container.window());
        lost->store(container.run(flags));
    });
    auto window = await_startup(reported, "preview container thread died during startup");
    if (!window) return window.take_error();
    return PreviewContainer(std::move(worker), std::move(mailbox), std::move(lost), *window);
}

void PreviewContainer::set_state(const ContainerState& state) { mailbox_->post(state); }

bool PreviewContainer::stop_and_join() {
    // A container stuck on a desktop that stopped answering is left to end
    // on its own; it is not known to be lost then.
    if (!worker_.finish_within(kJoinBound)) return false;
    return lost_->load();
}

}  // namespace vesk_preview::container
