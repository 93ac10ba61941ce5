// The wait for a window manager, against a stand-in manager of the test's own
// that frames windows like openbox does but lets go of destroyed ones late.
#include "runtime/src/wm.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "core/src/x11.hpp"
#include "testing/x_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vesk_core::x11::Connection;
using vesk_core::x11::Ptr;

Connection connect(const std::string& display) {
    auto c = vesk_core::x11::open_connection(display);
    if (!c.ok()) throw std::runtime_error(c.error().text());
    return std::move(c).value();
}

// Owns map requests on the root, announces itself, and puts every window
// that asks to be mapped into a frame. A destroyed client is let go of only
// `lag` later, the way a busy openbox does: it reparents the client's id to
// the root (the id may name another client's window by then) and destroys
// the frame. Stopping carries out what is still pending first.
class LaggingManager {
public:
    LaggingManager(const std::string& display, std::chrono::milliseconds lag) : conn_(connect(display)), lag_(lag) {
        xcb_connection_t* c = conn_.get();
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (!conn_.check(xcb_change_window_attributes_checked(c, conn_.root(), XCB_CW_EVENT_MASK, &mask)).ok())
            throw std::runtime_error("another window manager runs");
        const xcb_window_t check = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, check, conn_.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        auto atom = conn_.intern_atom("_NET_SUPPORTING_WM_CHECK");
        if (!atom.ok()) throw std::runtime_error(atom.error().text());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, conn_.root(), *atom, XCB_ATOM_WINDOW, 32, 1, &check);
        if (!conn_.sync().ok()) throw std::runtime_error("stand-in manager lost its connection");
        thread_ = std::thread([this] { run(); });
    }

    ~LaggingManager() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
    }

private:
    struct Pending {
        xcb_window_t client;
        xcb_window_t frame;
        Clock::time_point due;
    };

    void run() {
        const int fd = xcb_get_file_descriptor(conn_.get());
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 5);
            while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_.get())) {
                Ptr<xcb_generic_event_t> e(raw);
                handle(*e);
            }
            release(Clock::now());
        }
        while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_.get())) {
            Ptr<xcb_generic_event_t> e(raw);
            handle(*e);
        }
        release(Clock::time_point::max());
        (void)conn_.sync();
    }

    void handle(const xcb_generic_event_t& e) {
        xcb_connection_t* c = conn_.get();
        switch (e.response_type & 0x7f) {
            case XCB_MAP_REQUEST: {
                const auto& m = reinterpret_cast<const xcb_map_request_event_t&>(e);
                const xcb_window_t frame = xcb_generate_id(c);
                const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
                xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, conn_.root(), 0, 0, 20, 20, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
                xcb_reparent_window(c, m.window, frame, 2, 2);
                xcb_map_window(c, m.window);
                xcb_map_window(c, frame);
                frames_.emplace_back(m.window, frame);
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
                for (auto it = frames_.begin(); it != frames_.end(); ++it) {
                    if (it->first != d.window) continue;
                    pending_.push_back({it->first, it->second, Clock::now() + lag_});
                    frames_.erase(it);
                    break;
                }
                break;
            }
            default:
                break;
        }
        (void)conn_.flush();
    }

    void release(Clock::time_point now) {
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            xcb_reparent_window(conn_.get(), it->client, conn_.root(), 0, 0);
            xcb_destroy_window(conn_.get(), it->frame);
            it = pending_.erase(it);
        }
        (void)conn_.flush();
    }

    Connection conn_;
    std::chrono::milliseconds lag_;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> frames_;
    std::vector<Pending> pending_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The next client of the server after the wait's connection closes gets
// that connection's id range, so its first windows have the ids of the
// wait's probes; a manager that had not let go of a probe yet would take a
// window out of its parent. So the connection stays open until the manager
// let go, even after the wait has returned.
TEST(WaitUntilManaging, KeepsItsIdsUntilTheManagerLetGoOfItsProbes) {
    auto server = vesk_testing::XServer::start();
    LaggingManager manager(server->display(), 300ms);
    ASSERT_TRUE(vesk_runtime::wm::wait_until_managing(server->display(), 10s).ok());

    Connection app = connect(server->display());
    xcb_connection_t* c = app.get();
    std::vector<std::pair<xcb_window_t, xcb_window_t>> nested;  // (parent, child)
    for (int i = 0; i < 4; ++i) {
        const xcb_window_t parent = xcb_generate_id(c);
        const xcb_window_t child = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, app.root(), 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, child, parent, 5, 5, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        nested.emplace_back(parent, child);
    }
    ASSERT_TRUE(app.sync().ok());
    manager.stop();  // whatever it still owed is done now

    for (const auto& [parent, child] : nested) {
        auto tree = app.reply(xcb_query_tree_reply, xcb_query_tree(c, child));
        ASSERT_TRUE(tree.ok()) << tree.error().text();
        EXPECT_EQ((*tree)->parent, parent) << "window " << child << " was taken out of its parent";
    }
}

}  // namespace
