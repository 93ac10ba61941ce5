#include "preview/src/panel.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <tuple>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/src/spawn.hpp"
#include "core/src/x11.hpp"
#include "preview/src/x11.hpp"

namespace vesk_preview::panel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vesk_core::Result;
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

struct PreviewPanel::OpenPlan {
    std::string user;
    Sender<cell::CellEvent> cell_events;
    Sender<container::ContainerEvent> container_events;
    std::optional<layout::Metrics> metrics;  // absent: measure the desktop
    std::optional<xcb_window_t> parent;      // absent: start a container
    std::size_t n = 0;                       // cells once this one is added
    std::vector<layout::Size> page_sizes;    // of the cells on the last page before this one
};

struct PreviewPanel::Built {
    layout::Metrics metrics;
    layout::Size picture;
    std::optional<container::PreviewContainer> container;  // when one was started
    std::optional<cell::PreviewCell> cell;
    xcb_window_t parent = XCB_NONE;  // the container window the cell lives in
};

namespace {

// Runs `work` on a thread of its own and waits for its result until
// `deadline`; nothing when it is late. A late result is dropped on that
// thread, left to end on its own, once it comes. Runs it here when no
// thread can be started.
template <typename T, typename Work>
std::optional<T> run_until(Clock::time_point deadline, Work work) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        bool abandoned = false;
        std::optional<T> result;
    };
    auto pending = std::make_shared<Pending>();
    std::thread worker;
    try {
        worker = std::thread([pending, work = std::move(work)]() mutable {
            std::optional<T> result(work());
            std::optional<T> late;  // dropped after the lock is released
            {
                std::lock_guard lock(pending->mutex);
                if (pending->abandoned) late = std::move(result);
                else pending->result = std::move(result);
                pending->done = true;
            }
            pending->done_cv.notify_all();
        });
    } catch (const std::system_error&) {
        return std::optional<T>(work());
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done_cv.wait_until(lock, deadline, [&] { return pending->done; })) {
        pending->abandoned = true;
        worker.detach();
        return std::nullopt;
    }
    lock.unlock();
    worker.join();  // it has nothing left to do
    return std::move(pending->result);
}

VeskError unresponsive() { return VeskError::display_unavailable(std::string(unresponsive_message)); }

}  // namespace

Status PreviewPanel::open(std::string_view display_id, std::string_view target_display, std::string_view title) {
    const auto deadline = Clock::now() + open_bound;
    std::unique_lock one_open(open_mutex_, deadline);
    if (!one_open.owns_lock()) return unresponsive();
    // A cell built for a container that was closed meanwhile is built again.
    for (;;) {
        Retired retired;
        auto plan = [&]() -> Result<OpenPlan> {
            std::unique_lock lock(mutex_);
            // A container that went just before it was stopped closes the
            // panel; that is known once its stop has told.
            if (!verdicts_cv_.wait_until(lock, deadline, [&] { return verdicts_pending_ == 0; }))
                return unresponsive();
            return plan_open(display_id, retired);
        }();
        settle(retired);
        if (!plan) return plan.take_error();

        auto built = run_until<Result<Built>>(
            deadline, [plan = std::move(plan).value(), id = std::string(display_id),
                       target = std::string(target_display), title = std::string(title)] {
                return build(plan, id, target, title);
            });
        if (!built) return unresponsive();
        if (!*built) return built->take_error();
        Built& made = **built;

        bool placed = false;
        {
            std::unique_lock lock(mutex_);
            if (shut_down_) return VeskError::display_unavailable("preview panel is shut down");
            if (!verdicts_cv_.wait_until(lock, deadline, [&] { return verdicts_pending_ == 0; }))
                return unresponsive();
            if (container_ && !container_->alive()) reflow(retired);
            if (user_display_closed_) return VeskError::display_unavailable(std::string(closed_message));
            if (!metrics_) metrics_ = made.metrics;
            if (made.container && !container_) container_ = std::move(made.container);
            if (container_ && container_->window() == made.parent) {
                cells_.push_back(CellEntry{std::string(display_id), std::move(*made.cell), made.picture});
                page_ = layout::last_page(cells_.size());
                reflow(retired);
                placed = true;
            }
        }
        settle(retired);
        if (placed) return vesk_core::ok();
        if (Clock::now() >= deadline) return unresponsive();
    }
}

Result<PreviewPanel::OpenPlan> PreviewPanel::plan_open(std::string_view display_id, Retired& retired) {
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

    OpenPlan plan;
    plan.user = user_display();
    plan.cell_events = cell_events_;
    plan.container_events = container_events_;
    plan.metrics = metrics_;
    if (container_) plan.parent = container_->window();
    plan.n = cells_.size() + 1;
    const std::uint32_t last = layout::last_page(plan.n);
    for (std::size_t i = std::size_t{layout::cells_per_page} * last; i < cells_.size(); ++i)
        plan.page_sizes.push_back(cells_[i].picture);
    return plan;
}

Result<PreviewPanel::Built> PreviewPanel::build(const OpenPlan& plan, std::string_view display_id,
                                                std::string_view target_display, std::string_view title) {
    Built made;
    if (plan.metrics) {
        made.metrics = *plan.metrics;
    } else {
        auto conn = x11::connect_user(plan.user);
        if (!conn) return conn.take_error();
        made.metrics = layout::compute_metrics(conn->screen()->width_in_pixels, conn->screen()->height_in_pixels);
    }
    const layout::Metrics& m = made.metrics;
    {
        auto target = vesk_core::x11::open_connection(target_display);
        if (!target)
            return VeskError::display_unavailable("cannot connect to target display: " + target.error().detail());
        made.picture = layout::picture_size(m, target->screen()->width_in_pixels, target->screen()->height_in_pixels);
    }

    xcb_window_t parent = plan.parent.value_or(XCB_NONE);
    if (!plan.parent) {
        auto started = container::PreviewContainer::start(
            container::container_title, plan.user,
            layout::container_state(m, plan.n, layout::last_page(plan.n)), plan.container_events);
        if (!started) return started.take_error();
        made.container.emplace(std::move(started).value());
        parent = made.container->window();
    }
    made.parent = parent;

    std::vector<layout::Size> sizes = plan.page_sizes;
    sizes.push_back(made.picture);
    cell::CellParams params;
    params.parent = parent;
    params.display_id = std::string(display_id);
    params.target_display = std::string(target_display);
    params.user_display = plan.user;
    params.label = layout::cell_label(title, display_id);
    params.rect = layout::cell_slots(m, sizes.size(), sizes).back();
    params.title_height = static_cast<std::uint16_t>(std::min<std::uint32_t>(m.title_height, UINT16_MAX));
    params.close_width = params.title_height;
    auto started = cell::PreviewCell::start(std::move(params), plan.cell_events);
    if (!started) return started.take_error();
    made.cell.emplace(std::move(started).value());
    return made;
}

void PreviewPanel::close(std::string_view display_id) {
    Retired retired;
    {
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(cells_.begin(), cells_.end(), [&](const CellEntry& e) { return e.display_id == display_id; });
        if (it == cells_.end()) return;
        retire(static_cast<std::size_t>(it - cells_.begin()), retired);
        reflow(retired);
    }
    settle(retired);
}

void PreviewPanel::retire(std::size_t index, Retired& retired) {
    cells_[index].cell.request_stop();
    retired.cells.push_back(std::move(cells_[index]));
    cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(index));
}

namespace {

// Stops the threads of the cells together and waits for them against one
// deadline, so that cells stuck on a desktop that stopped answering cost one
// bounded wait between them rather than one each.
template <typename Entries>
void finish_cells(Entries& entries) {
    for (auto& entry : entries) entry.cell.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + kJoinBound;
    for (auto& entry : entries) entry.cell.finish_by(deadline);
    entries.clear();
}

}  // namespace

void PreviewPanel::settle(Retired& retired) {
    // Cells first: their windows live inside the container's.
    finish_cells(retired.cells);
    if (!retired.container) return;
    // The window may have gone from outside just before the stop; the
    // container tells, and then the panel is closed for good as well.
    const bool lost = retired.container->stop_and_join();
    retired.container.reset();
    {
        std::lock_guard lock(mutex_);
        if (lost) user_display_closed_ = true;
        --verdicts_pending_;
    }
    verdicts_cv_.notify_all();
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
        // Stopped once the lock is released (settle).
        container_->request_stop();
        ++verdicts_pending_;
        retired.container = std::move(container_);
        container_.reset();
        page_ = 0;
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

void PreviewPanel::handle_cell_event(const cell::CellEvent& event, Retired& retired,
                                     std::vector<VncEndpoint>& viewers) {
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
            if (port != vnc_ports_.end()) viewers.push_back(port->second);
            break;
        }
    }
}

void PreviewPanel::start_viewer(const VncEndpoint& server) {
    const std::string user = user_display();
    std::uint32_t width = fallback_screen_width;
    std::uint32_t height = fallback_screen_height;
    using ScreenSize = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    auto measured = run_until<ScreenSize>(Clock::now() + open_bound, [user]() -> ScreenSize {
        auto conn = x11::connect_user(user);
        if (!conn) return std::nullopt;
        return std::make_pair(std::uint32_t{conn->screen()->width_in_pixels},
                              std::uint32_t{conn->screen()->height_in_pixels});
    });
    if (measured && *measured) std::tie(width, height) = **measured;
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
    if (auto pid = vesk_core::spawn_process(request)) {
        std::lock_guard lock(mutex_);
        viewers_.push_back(*pid);
    }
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
    std::vector<VncEndpoint> viewers;
    {
        std::lock_guard lock(mutex_);
        const std::vector<cell::CellEvent> cell_events = cell_events_->drain();
        const std::vector<container::ContainerEvent> page_events = container_events_->drain();
        for (const auto& event : cell_events) handle_cell_event(event, retired, viewers);
        for (auto event : page_events) {
            page_ = event == container::ContainerEvent::NextPage ? layout::next_page(page_, cells_.size())
                                                                  : layout::prev_page(page_);
        }
        const bool container_ended = container_ && !container_->alive() && !user_display_closed_;
        if (!cell_events.empty() || !page_events.empty() || container_ended) reflow(retired);
        reap_viewers();
    }
    settle(retired);
    for (const VncEndpoint& server : viewers) start_viewer(server);
}

void PreviewPanel::shutdown() {
    std::lock_guard once(shutdown_mutex_);
    thread_.stop_and_join();
    Retired retired;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        while (!cells_.empty()) retire(cells_.size() - 1, retired);
        retired.container = std::move(container_);
        container_.reset();
        reap_viewers();
    }
    // Cells first: their windows live inside the container's. A thread
    // stuck on a desktop that stopped answering is not waited for long.
    finish_cells(retired.cells);
    if (retired.container) retired.container->stop_and_join();
}

}  // namespace vesk_preview::panel
