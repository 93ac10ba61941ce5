#include "runtime/src/clipboard/spoke.hpp"

#include "runtime/src/clipboard/reader.hpp"
#include "runtime/src/clipboard/selection_owner.hpp"
#include "runtime/src/clipboard/selection_x.hpp"

namespace vesk_runtime::clipboard {
namespace {

namespace x11 = vesk_core::x11;

class Spoke {
public:
    Spoke(HubShared& hub, std::string display, bool desktop, const std::atomic<bool>& stop,
          const x11::Connection& conn, const Atoms& atoms, xcb_window_t window)
        : hub_(hub),
          desktop_(desktop),
          stop_(stop),
          conn_(conn),
          atoms_(atoms),
          window_(window),
          server_(conn, atoms),
          reader_(std::move(display)) {}

    void run() {
        while (!stop_.load()) {
            if (auto event = x11::Ptr<xcb_generic_event_t>(xcb_poll_for_event(conn_.get()))) {
                handle(*event);
                continue;
            }
            quiet_round();
        }
    }

private:
    void handle(const xcb_generic_event_t& event) {
        switch (event_code(event)) {
            case XCB_SELECTION_REQUEST: {
                const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
                if (request.selection == atoms_.clipboard) server_.answer(request, served_);
                break;
            }
            case XCB_SELECTION_CLEAR: {
                const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
                if (clear.selection != atoms_.clipboard) break;
                // A clear that arrives after the spoke took the selection
                // back is stale.
                owner_ = selection_owner(conn_, atoms_.clipboard) == window_;
                if (!owner_) take_display_text();
                break;
            }
            case XCB_PROPERTY_NOTIFY:
                server_.on_property_notify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
                break;
            default:
                break;  // errors of earlier requests and events of no interest
        }
    }

    void quiet_round() {
        const auto now = SteadyClock::now();
        server_.expire(now);
        if (!owner_ && now - last_poll_ >= kPollInterval) {
            last_poll_ = now;
            if (take_display_text()) return;
        }
        // The text is copied only when it is to be served.
        const ClipboardState head = hub_.head();
        if (wants(head)) {
            ClipboardState state = hub_.state();
            if (wants(state)) take_ownership(std::move(state));
        }
        // Pieces of incremental transfers go out as soon as the requestor
        // asks; otherwise sleep until the hub changes.
        if (server_.busy())
            wait_readable(conn_, kSpokeWait);
        else
            hub_.wait_for_change(head.version, kSpokeWait, &stop_);
    }

    // Whether the display should get this version of the hub's text. Text
    // copied on a managed display never becomes the desktop's.
    bool wants(const ClipboardState& state) const {
        return state.version != last_version_ && !(desktop_ && state.origin == kOriginManaged);
    }

    void take_ownership(ClipboardState state) {
        xcb_set_selection_owner(conn_.get(), window_, atoms_.clipboard, XCB_CURRENT_TIME);
        (void)conn_.flush();
        last_version_ = state.version;
        owner_ = true;
        display_print_ = fingerprint(state.text);
        served_ = std::make_shared<const std::string>(std::move(state.text));
    }

    // Reads the display's clipboard and hands it to the hub when it changed
    // since the spoke last read or served it; true when the hub took it.
    bool take_display_text() {
        auto text = reader_.read(&stop_, window_);
        if (!text || text->empty()) return false;
        const std::uint64_t print = fingerprint(*text);
        if (display_print_ == print) return false;
        display_print_ = print;
        auto version = hub_.offer(std::move(*text), desktop_ ? kOriginDesktop : kOriginManaged);
        if (!version) return false;
        last_version_ = *version;
        owner_ = false;
        return true;
    }

    HubShared& hub_;
    const bool desktop_;
    const std::atomic<bool>& stop_;
    const x11::Connection& conn_;
    const Atoms atoms_;
    const xcb_window_t window_;
    SelectionServer server_;
    DisplayClipboardReader reader_;

    bool owner_ = false;
    std::uint64_t last_version_ = 0;
    // Fingerprint of the text the display last showed: read from it, or
    // served on it.
    std::optional<std::uint64_t> display_print_;
    std::shared_ptr<const std::string> served_ = std::make_shared<const std::string>();
    SteadyClock::time_point last_poll_ = SteadyClock::now() - kPollInterval;
};

// Counts the thread out of the hub's running spokes and reports its end;
// declared first, so that it runs after the X connections are closed.
class EndReport {
public:
    EndReport(HubShared& hub, SpokeSignal& signal) : hub_(hub), signal_(signal) {}
    ~EndReport() {
        hub_.live_threads.fetch_sub(1);
        signal_.mark_ended();
    }
    EndReport(const EndReport&) = delete;
    EndReport& operator=(const EndReport&) = delete;

private:
    HubShared& hub_;
    SpokeSignal& signal_;
};

}  // namespace

void SpokeSignal::mark_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ended_changed_.notify_all();
}

bool SpokeSignal::wait_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait_for(lock, timeout, [&] { return ended_; });
}

void run_spoke(std::shared_ptr<HubShared> hub, std::string display, bool desktop,
               std::shared_ptr<SpokeSignal> signal) {
    EndReport report(*hub, *signal);  // counted in by the starter
    auto conn = x11::open_connection(display);
    if (!conn) return;
    auto atoms = intern_atoms(*conn);
    if (!atoms) return;
    auto window = create_hidden_window(*conn);
    if (!window) return;
    if (!signal->stop.load()) Spoke(*hub, std::move(display), desktop, signal->stop, *conn, *atoms, *window).run();
    xcb_destroy_window(conn->get(), *window);
    (void)conn->flush();
}

}  // namespace vesk_runtime::clipboard
