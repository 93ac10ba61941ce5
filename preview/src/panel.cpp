#include "preview/src/panel.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/src/spawn.hpp"
#include "core/src/x11.hpp"
#include "preview/src/x11.hpp"

namespace vesk_preview::panel {
namespace {

using namespace std::chrono_literals;
using vesk_core::Status;
using vesk_core::VeskError;

constexpr auto round_interval = 20ms;
constexpr std::uint32_t fallback_screen_width = 1920;
constexpr std::uint32_t fallback_screen_height = 1080;

}  // namespace

std::shared_ptr<PreviewPanel> PreviewPanel::create(PanelOptions options) {
    std::shared_ptr<PreviewPanel> panel(new PreviewPanel(std::move(options)));
    PreviewPanel* self = panel.get();
    // The thread only runs while the panel exists: shutdown joins it.
    panel->thread_ = Worker::start([self](const WorkerFlags& flags) {
        while (!flags.stop.load()) {
            self->panel_round();
            std::this_thread::sleep_for(round_interval);
        }
    });
    return panel;
}

PreviewPanel::PreviewPanel(PanelOptions options) : options_(std::move(options)) {}

PreviewPanel::~PreviewPanel() { shutdown(); }

std::string PreviewPanel::user_display() const { return x11::user_display_name(options_.user_display); }

void PreviewPanel::set_vnc_port(std::string_view display_id, std::uint16_t port, std::string_view password_file) {
    std::lock_guard lock(mutex_);
    vnc_ports_.insert_or_assign(std::string(display_id), VncEndpoint{port, std::string(password_file)});
}

Status PreviewPanel::open(std::string_view display_id, std::string_view target_display, std::string_view title) {
    Retired retired;  // declared first: joined after the lock is released
    std::lock_guard lock(mutex_);
    return open_locked(display_id, target_display, title, retired);
}

Status PreviewPanel::open_locked(std::string_view display_id, std::string_view target_display,
                                 std::string_view title, Retired& retired) {
    if (shut_down_) return VeskError::display_unavailable("preview panel is shut down");
    // A container that ended on its own is noticed here already, not only
    // at the panel thread's next round.
    if (container_ && !container_->alive()) reflow(retired);
    if (user_display_closed_) return VeskError::display_unavailable(std::string(closed_message));

    auto same = std::find_if(cells_.begin(), cells_.end(), [&](const CellEntry& e) { return e.display_id == display_id; });
    if (same != cells_.end()) {
        retire(static_cast<std::size_t>(same - cells_.begin()), retired);
        reflow(retired);
        if (user_display_closed_) return VeskError::display_unavailable(std::string(closed_message));
    }

    const std::string user = user_display();
    if (!metrics_) {
        auto conn = x11::connect_user(user);
        if (!conn) return conn.take_error();
        metrics_ = layout::compute_metrics(conn->screen()->width_in_pixels, conn->screen()->height_in_pixels);
    }
    const layout::Metrics& m = *metrics_;

    layout::Size picture;
    {
        auto target = vesk_core::x11::open_connection(target_display);
        if (!target)
            return VeskError::display_unavailable("cannot connect to target display: " + target.error().detail());
        picture = layout::picture_size(m, target->screen()->width_in_pixels, target->screen()->height_in_pixels);
    }

    const std::size_t n = cells_.size() + 1;
    const std::uint32_t last = layout::last_page(n);
    if (!container_) {
        auto started = container::PreviewContainer::start(container::container_title, user,
                                                          layout::container_state(m, n, last), container_events_);
        if (!started) return started.take_error();
        container_.emplace(std::move(started).value());
    }

    std::vector<layout::Size> sizes;
    for (std::size_t i = std::size_t{layout::cells_per_page} * last; i < cells_.size(); ++i)
        sizes.push_back(cells_[i].picture);
    sizes.push_back(picture);
    const layout::CellSlot slot = layout::cell_slots(m, sizes.size(), sizes).back();

    cell::CellParams params;
    params.parent = container_->window();
    params.display_id = std::string(display_id);
    params.target_display = std::string(target_display);
    params.user_display = user;
    params.label = layout::cell_label(title, display_id);
    params.rect = slot;
    params.title_height = static_cast<std::uint16_t>(std::min<std::uint32_t>(m.title_height, UINT16_MAX));
    params.close_width = params.title_height;
    auto started = cell::PreviewCell::start(std::move(params), cell_events_);
    if (!started) return started.take_error();

    cells_.push_back(CellEntry{std::string(display_id), std::move(started).value(), picture});
    page_ = last;
    reflow(retired);
    return vesk_core::ok();
}

void PreviewPanel::close(std::string_view display_id) {
    Retired retired;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(cells_.begin(), cells_.end(), [&](const CellEntry& e) { return e.display_id == display_id; });
    if (it == cells_.end()) return;
    retire(static_cast<std::size_t>(it - cells_.begin()), retired);
    reflow(retired);
}

void PreviewPanel::retire(std::size_t index, Retired& retired) {
    cells_[index].cell.request_stop();
    retired.push_back(std::move(cells_[index]));
    cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(index));
}

void PreviewPanel::reflow(Retired& retired) {
    if (!container_) return;
    if (!container_->alive()) {
        user_display_closed_ = true;
        return;
    }
    if (!metrics_) return;
    for (std::size_t i = cells_.size(); i-- > 0;) {
        if (!cells_[i].cell.alive()) retire(i, retired);
    }
    if (cells_.empty()) {
        // The window may have gone from outside just before the stop; the
        // container tells, and then the panel is closed for good as well.
        const bool lost = container_->stop_and_join();
        container_.reset();
        page_ = 0;
        if (lost) user_display_closed_ = true;
        return;
    }
    const std::size_t n = cells_.size();
    page_ = std::min(page_, layout::page_count(n) - 1);
    container_->set_state(layout::container_state(*metrics_, n, page_));

    const std::size_t first = std::size_t{layout::cells_per_page} * page_;
    const std::size_t end = std::min(n, first + layout::cells_per_page);
    std::vector<layout::Size> sizes;
    for (std::size_t i = first; i < end; ++i) sizes.push_back(cells_[i].picture);
    const std::vector<layout::CellSlot> slots = layout::cell_slots(*metrics_, sizes.size(), sizes);
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= first && i < end) {
            cells_[i].cell.set_rect(slots[i - first]);
            cells_[i].cell.set_visible(true);
        } else {
            cells_[i].cell.set_visible(false);
        }
    }
}

void PreviewPanel::handle_cell_event(const cell::CellEvent& event, Retired& retired) {
    switch (event.kind) {
        case cell::CellEventKind::Closed:
        case cell::CellEventKind::Failed: {
            auto it = std::find_if(cells_.begin(), cells_.end(), [&](const CellEntry& e) {
                return e.display_id == event.display_id && e.cell.serial() == event.serial;
            });
            if (it != cells_.end()) retire(static_cast<std::size_t>(it - cells_.begin()), retired);
            break;
        }
        case cell::CellEventKind::Activated: {
            auto port = vnc_ports_.find(event.display_id);
            if (port != vnc_ports_.end()) start_viewer(port->second);
            break;
        }
    }
}

void PreviewPanel::start_viewer(const VncEndpoint& server) {
    const std::string user = user_display();
    std::uint32_t width = fallback_screen_width;
    std::uint32_t height = fallback_screen_height;
    if (auto conn = x11::connect_user(user)) {
        width = conn->screen()->width_in_pixels;
        height = conn->screen()->height_in_pixels;
    }
    vesk_core::SpawnRequest request;
    request.argv = {std::string(viewer_program)};
    for (auto& arg : layout::viewer_arguments(width, height, server.port, server.password_file))
        request.argv.push_back(std::move(arg));
    // The viewer belongs on the user's desktop whatever the daemon's own
    // DISPLAY says.
    request.env = vesk_core::environment_with({{"DISPLAY", user}}, {});
    request.in = vesk_core::Stdio::Null;
    request.out = vesk_core::Stdio::Null;
    request.err = vesk_core::Stdio::Null;
    if (auto pid = vesk_core::spawn_process(request)) viewers_.push_back(*pid);
}

void PreviewPanel::reap_viewers() {
    std::erase_if(viewers_, [](pid_t pid) {
        pid_t r;
        do {
            r = waitpid(pid, nullptr, WNOHANG);
        } while (r < 0 && errno == EINTR);
        return r != 0;  // ended and reaped, or no longer ours to wait for
    });
}

void PreviewPanel::panel_round() {
    Retired retired;
    std::lock_guard lock(mutex_);
    const std::vector<cell::CellEvent> cell_events = cell_events_->drain();
    const std::vector<container::ContainerEvent> page_events = container_events_->drain();
    for (const auto& event : cell_events) handle_cell_event(event, retired);
    for (auto event : page_events) {
        page_ = event == container::ContainerEvent::NextPage ? layout::next_page(page_, cells_.size())
                                                              : layout::prev_page(page_);
    }
    const bool container_ended = container_ && !container_->alive() && !user_display_closed_;
    if (!cell_events.empty() || !page_events.empty() || container_ended) reflow(retired);
    reap_viewers();
}

void PreviewPanel::shutdown() {
    std::lock_guard once(shutdown_mutex_);
    thread_.stop_and_join();
    Retired retired;
    std::optional<container::PreviewContainer> container;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        while (!cells_.empty()) retire(cells_.size() - 1, retired);
        container = std::move(container_);
        container_.reset();
        reap_viewers();
    }
    // Cells first: their windows live inside the container's.
    retired.clear();
    if (container) container->stop_and_join();
}

}  // namespace vesk_preview::panel
