#include "runtime/src/wm.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/src/x11.hpp"
#include "runtime/src/xauth.hpp"

namespace vesk_runtime::wm {
namespace {

using Clock = std::chrono::steady_clock;
using vesk_core::x11::Connection;
using vesk_core::x11::Ptr;

// How long a probe's map request may go unanswered before it is sent again.
constexpr auto kRemapAfter = std::chrono::milliseconds(50);
// How long the root stays without property changes before a manager that
// is starting counts as done with a step of its start-up.
constexpr auto kSettled = std::chrono::milliseconds(2);
// How long the connection of a wait is kept open at most for the manager to
// let go of the probes it framed.
constexpr auto kLetGoWait = std::chrono::seconds(5);

bool announced(const Connection& c, xcb_atom_t check) {
    auto prop = c.reply(xcb_get_property_reply, xcb_get_property(c.get(), 0, c.root(), check, XCB_ATOM_WINDOW, 0, 1));
    return prop.ok() && xcb_get_property_value_length(prop->get()) == 4;
}

// The next event of the connection, waiting until `until` at most; nothing
// when none came by then or the connection failed.
Ptr<xcb_generic_event_t> next_event(const Connection& c, Clock::time_point until) {
    for (;;) {
        if (xcb_generic_event_t* e = xcb_poll_for_event(c.get())) return Ptr<xcb_generic_event_t>(e);
        if (xcb_connection_has_error(c.get())) return nullptr;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return nullptr;
        pollfd p{xcb_get_file_descriptor(c.get()), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return nullptr;
    }
}

std::uint8_t kind(const xcb_generic_event_t& e) { return e.response_type & 0x7f; }

enum class Probe { FramedAtOnce, FramedLate, NotRedirected, NotFramed };

bool framed(Probe p) { return p == Probe::FramedAtOnce || p == Probe::FramedLate; }

// A probe window: 1x1 at the root's corner, its structure followed.
xcb_window_t new_probe(const Connection& c) {
    xcb_window_t w = xcb_generate_id(c.get());
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (!c.check(xcb_create_window_checked(c.get(), XCB_COPY_FROM_PARENT, w, c.root(), 0, 0, 1, 1, 0,
                                           XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                                           &mask))
             .ok())
        return XCB_NONE;
    return w;
}

// Maps the probe `w` and follows its events: a ReparentNotify into a frame
// before any MapNotify shows that the window manager took the map request;
// a MapNotify while the probe is still a child of the root shows that
// nobody redirects map requests yet. A map request that goes unanswered is
// sent again after kRemapAfter without news, and, when `eager`, once the
// root's properties have stopped changing for kSettled (openbox drops the
// map requests that come while it starts, and sets a burst of root
// properties, its client lists last, when it is done); a probe framed only
// then counts as late. `mapped` runs once the first map request is on its
// way.
template <typename AfterMap>
Probe follow_map(const Connection& c, xcb_window_t w, Clock::time_point deadline, bool eager, AfterMap mapped) {
    Probe result = Probe::NotFramed;
    bool remapped = false;
    xcb_map_window(c.get(), w);
    mapped();
    (void)c.flush();
    // The next re-sending of the map request; never later than kRemapAfter
    // after the last one, however busy the root is.
    auto latest = Clock::now() + kRemapAfter;
    auto remap_at = latest;
    while (result == Probe::NotFramed && Clock::now() < deadline) {
        auto e = next_event(c, std::min(remap_at, deadline));
        if (!e) {
            if (!c.status().ok()) break;
            xcb_map_window(c.get(), w);
            (void)c.flush();
            remapped = true;
            remap_at = latest = Clock::now() + kRemapAfter;
            continue;
        }
        if (kind(*e) == XCB_PROPERTY_NOTIFY && eager) {
            // The manager is at work on the root: while it starts, a map
            // request it dropped is sent again once its burst of changes
            // has settled, rather than when the timer runs out.
            remap_at = std::min(latest, Clock::now() + kSettled);
        } else if (kind(*e) == XCB_REPARENT_NOTIFY) {
            const auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e.get());
            if (r->window == w && r->parent != c.root()) result = remapped ? Probe::FramedLate : Probe::FramedAtOnce;
        } else if (kind(*e) == XCB_MAP_NOTIFY) {
            if (reinterpret_cast<xcb_map_notify_event_t*>(e.get())->window == w) result = Probe::NotRedirected;
        }
    }
    return result;
}

// Waits until every window of `frames` is destroyed, each reported by its
// DestroyNotify (a frame that cannot be followed any more is gone already).
void await_frames_gone(const Connection& c, std::vector<xcb_window_t> frames, Clock::time_point deadline) {
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    std::erase_if(frames, [&](xcb_window_t f) {
        return !c.check(xcb_change_window_attributes_checked(c.get(), f, XCB_CW_EVENT_MASK, &mask)).ok();
    });
    while (!frames.empty() && c.status().ok()) {
        auto e = next_event(c, deadline);
        if (!e) return;
        if (kind(*e) == XCB_DESTROY_NOTIFY)
            std::erase(frames, reinterpret_cast<xcb_destroy_notify_event_t*>(e.get())->window);
    }
}

// The probes of one wait: those the manager framed are destroyed only
// after the next probe's map request went out, so that the manager, which
// handles requests in order, frames that probe before it lets go of the
// others.
//
// The manager lets go of a destroyed probe late: openbox reparents the
// window id to the root while it unmanages it, and then destroys the frame.
// The id of a probe comes back to the next client that the server gives
// this connection's id range; had openbox not caught up by then, it would
// pull that client's window out of its parent. So the connection stays
// open until every frame is gone: once the wait is over, on a thread of its
// own, which then closes it.
class Probes {
public:
    explicit Probes(const Connection& c) : c_(c) {}

    // Keeps a framed probe until the next one is mapped; destroys any other.
    void done_with(xcb_window_t w, Probe result) {
        if (!framed(result)) {
            xcb_destroy_window(c_.get(), w);
            return;
        }
        // The window whose parent is the root, holding the probe.
        xcb_window_t top = w;
        for (;;) {
            auto tree = c_.reply(xcb_query_tree_reply, xcb_query_tree(c_.get(), top));
            if (!tree.ok() || (*tree)->parent == c_.root() || (*tree)->parent == XCB_NONE) break;
            top = (*tree)->parent;
        }
        if (top != w) frames_.push_back(top);
        held_.push_back(w);
    }

    // Destroys the probes kept so far.
    void destroy_held() {
        for (xcb_window_t w : held_) xcb_destroy_window(c_.get(), w);
        held_.clear();
    }

    std::vector<xcb_window_t> take_frames() { return std::exchange(frames_, {}); }

private:
    const Connection& c_;
    std::vector<xcb_window_t> held_;
    std::vector<xcb_window_t> frames_;
};

}  // namespace

vesk_core::Result<process::ManagedProcess> start(std::string_view display) {
    return process::ManagedProcess::spawn("openbox", {"--replace"}, xauth::child_environment(display));
}

vesk_core::Status wait_until_managing(std::string_view display, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn.ok()) return conn.take_error();
    const Connection& c = *conn;
    auto check = c.intern_atom("_NET_SUPPORTING_WM_CHECK");
    if (!check.ok()) return check.take_error();
    // Property changes of the root tell when the manager announces itself
    // and, while it starts, that it is still setting itself up.
    const std::uint32_t root_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    VESK_TRY(c.check(xcb_change_window_attributes_checked(c.get(), c.root(), XCB_CW_EVENT_MASK, &root_mask)));

    // Ready once a probe was framed and the next one had its first map
    // request taken and framed: the manager handles map requests as they
    // come.
    Probes probes(c);
    bool framed_before = false;
    bool ready = false;
    while (!ready && Clock::now() < deadline) {
        if (!announced(c, *check)) {
            framed_before = false;
            // Wait for the root's next property change.
            while (auto e = next_event(c, deadline))
                if (kind(*e) == XCB_PROPERTY_NOTIFY) break;
            VESK_TRY(c.status());
            continue;
        }
        const xcb_window_t w = new_probe(c);
        VESK_TRY(c.status());
        if (w == XCB_NONE) continue;
        // Until one probe is framed, its map request is sent again as soon
        // as the manager stirs; the probe after it must be taken at once.
        const Probe probe = follow_map(c, w, deadline, !framed_before, [&] { probes.destroy_held(); });
        VESK_TRY(c.status());
        probes.done_with(w, probe);
        ready = probe == Probe::FramedAtOnce && framed_before;
        framed_before = framed(probe);
        if (probe == Probe::NotRedirected) {
            // Announced, but not taking map requests yet: the manager is
            // still setting up, which shows in more root properties.
            while (auto e = next_event(c, std::min(deadline, Clock::now() + kRemapAfter)))
                if (kind(*e) == XCB_PROPERTY_NOTIFY) break;
        }
    }
    probes.destroy_held();
    (void)c.flush();
    std::vector<xcb_window_t> frames = probes.take_frames();
    if (!frames.empty()) {
        const auto let_go_by = Clock::now() + kLetGoWait;
        auto kept = std::make_shared<std::pair<Connection, std::vector<xcb_window_t>>>(std::move(conn).value(),
                                                                                        std::move(frames));
        auto await = [kept, let_go_by] { await_frames_gone(kept->first, std::move(kept->second), let_go_by); };
        try {
            std::thread(await).detach();
        } catch (const std::system_error&) {
            await();  // no thread to spare: wait here
        }
    }
    if (ready) return vesk_core::ok();
    return vesk_core::VeskError::display_unavailable("window manager did not start on " + std::string(display));
}

}  // namespace vesk_runtime::wm
