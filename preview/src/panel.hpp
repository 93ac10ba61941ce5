// The preview panel: live thumbnails of the daemon's displays in one window
// on the user's own desktop, two to a row and eight to a page, with a pager
// when there are more. A double click on a thumbnail opens a VNC viewer on
// that display; a thumbnail's close box closes it.
//
// The panel owns a thread of its own that hears from the cell and container
// threads; every thread is stopped and joined by `shutdown` (also run when
// the panel is dropped).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "preview/src/cell.hpp"
#include "preview/src/channel.hpp"
#include "preview/src/container.hpp"
#include "preview/src/layout.hpp"
#include "preview/src/worker.hpp"

namespace vesk_preview::panel {

struct PanelOptions {
    // The user's desktop; when absent, the DISPLAY variable (or ":0") at the
    // time of each connection.
    std::optional<std::string> user_display;
};

// The VNC viewer a double click starts, looked up on PATH.
inline constexpr std::string_view viewer_program = "vncviewer";

inline constexpr std::string_view closed_message = "preview panel is unavailable (user display closed)";
inline constexpr std::string_view unresponsive_message =
    "preview panel is unavailable (user display not answering)";

// How long an open waits for the user's desktop. The panel's lock is never
// held across a call to the desktop: calls that do not need it never wait
// on it.
inline constexpr std::chrono::milliseconds open_bound{4000};

class PreviewPanel {
public:
    // Starts the panel thread; no X connection is made before the first open.
    static std::shared_ptr<PreviewPanel> create(PanelOptions options = {});
    ~PreviewPanel();
    PreviewPanel(const PreviewPanel&) = delete;
    PreviewPanel& operator=(const PreviewPanel&) = delete;

    // Records the VNC port of a display and the file of its server's
    // password (none when empty), replacing earlier ones.
    void set_vnc_port(std::string_view display_id, std::uint16_t port, std::string_view password_file = {});
    // Opens, or reopens, the thumbnail of a display: `target_display` is its
    // X display name, `title` the first part of the thumbnail's label. Gives
    // up after open_bound with DisplayUnavailable when the desktop does not
    // answer.
    vesk_core::Status open(std::string_view display_id, std::string_view target_display, std::string_view title);
    // Closes the thumbnail of a display; an unknown id does nothing.
    void close(std::string_view display_id);
    // Stops and joins the panel, container and cell threads and reaps the
    // viewers that have ended. Later opens fail. Safe to call more than once.
    void shutdown();

private:
    struct CellEntry {
        std::string display_id;
        cell::PreviewCell cell;
        layout::Size picture;
    };
    // Cells and a container taken out under the lock; dropping them joins
    // their threads, which the panel does after releasing the lock (settle).
    struct Retired {
        std::optional<container::PreviewContainer> container;
        std::vector<CellEntry> cells;  // declared last: dropped before the container
    };
    // What an open builds away from the lock.
    struct Built;
    struct OpenPlan;

    explicit PreviewPanel(PanelOptions options);

    std::string user_display() const;
    // Drops what was retired, outside the lock; a container that turns out
    // to have been lost closes the panel for good.
    void settle(Retired& retired);
    // Under the lock: what an open of this id will build, after the id's old
    // cell was retired; an error when the panel cannot open anything.
    vesk_core::Result<OpenPlan> plan_open(std::string_view display_id, Retired& retired);
    static vesk_core::Result<Built> build(const OpenPlan& plan, std::string_view display_id,
                                          std::string_view target_display, std::string_view title);
    void reflow(Retired& retired);
    void retire(std::size_t index, Retired& retired);
    struct VncEndpoint {
        std::uint16_t port = 0;
        std::string password_file;
    };
    // Double clicks add the display's VNC server to `viewers`: the viewers
    // are started once the lock is released.
    void handle_cell_event(const cell::CellEvent& event, Retired& retired, std::vector<VncEndpoint>& viewers);
    void start_viewer(const VncEndpoint& server);  // without the lock
    void reap_viewers();
    void panel_round();

    const PanelOptions options_;
    const Sender<cell::CellEvent> cell_events_ = std::make_shared<Channel<cell::CellEvent>>();
    const Sender<container::ContainerEvent> container_events_ =
        std::make_shared<Channel<container::ContainerEvent>>();

    std::mutex shutdown_mutex_;  // one shutdown at a time
    std::timed_mutex open_mutex_;  // one open at a time, never held by the others
    std::mutex mutex_;  // guards everything below
    std::vector<CellEntry> cells_;  // in the order they were opened
    std::map<std::string, VncEndpoint, std::less<>> vnc_ports_;
    std::optional<container::PreviewContainer> container_;
    std::uint32_t page_ = 0;  // from 0
    std::optional<layout::Metrics> metrics_;
    bool user_display_closed_ = false;
    // Containers retired by reflow whose stop has not told yet whether they
    // were lost; opens wait for the verdicts before they decide.
    int verdicts_pending_ = 0;
    std::condition_variable verdicts_cv_;
    bool shut_down_ = false;
    std::vector<pid_t> viewers_;  // started and not yet reaped

    Worker thread_;  // last: started once everything above exists
};

}  // namespace vesk_preview::panel

namespace vesk_preview {
using panel::PanelOptions;
using panel::PreviewPanel;
}  // namespace vesk_preview
