// Reading another client's CLIPBOARD and serving it, against real X servers
// and real peers (xclip, xsel): text types, incremental transfers both ways,
// the byte limit and the deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "runtime/src/clipboard.hpp"
#include "runtime/src/clipboard/reader.hpp"
#include "runtime/src/clipboard/selection_owner.hpp"
#include "runtime/tests/clipboard_test_peers.hpp"

namespace clip = vesk_runtime::clipboard;
using clipboard_peers::PeerOwner;
using clipboard_peers::same_text;
using namespace std::chrono_literals;

namespace {

class SelectionTest : public testing::Test {
protected:
    void SetUp() override { server_ = vesk_testing::XServer::start(); }
    const std::string& display() const { return server_->display(); }

    // Waits until the peer owns the selection. (Not by reading: xsel
    // exits when a requestor destroys its window right after an
    // incremental transfer, as xclip -o does.)
    void await_owner() {
        ASSERT_TRUE(clipboard_peers::eventually([&] { return clipboard_peers::has_owner(display()); }))
            << "the peer never took the selection";
    }

    std::unique_ptr<vesk_testing::XServer> server_;
};

TEST_F(SelectionTest, ReadsTextOfRealPeers) {
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        PeerOwner::Kind peer;
        std::string served;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"xclip utf-8", PeerOwner::Kind::Xclip, "gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93\n", "gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93\n"},
        {"xsel utf-8", PeerOwner::Kind::Xsel, "from xsel \xe2\x82\xac", "from xsel \xe2\x82\xac"},
        {"invalid bytes replaced", PeerOwner::Kind::Xclip, "caf\xe9 \x80!", "caf" + r + " " + r + "!"},
        {"empty clipboard", PeerOwner::Kind::Xclip, "", std::nullopt},
    };
    clip::DisplayClipboardReader reader(display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerOwner owner(c.peer, display(), c.served);
        ASSERT_TRUE(clipboard_peers::eventually([&] { return clipboard_peers::xclip_out(display()).status == 0; }));
        EXPECT_EQ(reader.read(), c.expected);
    }
    // With no owner there is nothing to read.
    EXPECT_EQ(reader.read(), std::nullopt);
    EXPECT_EQ(clip::DisplayClipboardReader("no-such-host-name::bad").read(), std::nullopt);
}

TEST_F(SelectionTest, FollowsIncrementalTransfers) {
    // 200 KB: more than xsel sends at once, so it announces INCR; without
    // following the transfer the 4-byte size would pass for the text.
    const std::string text = clipboard_peers::sample_text(200000);
    PeerOwner owner(PeerOwner::Kind::Xsel, display(), text);
    await_owner();
    clip::DisplayClipboardReader reader(display());
    EXPECT_TRUE(same_text(reader.read(), text));
    // The owner saw its transfer through and still serves.
    EXPECT_TRUE(owner.running());
    EXPECT_TRUE(same_text(reader.read(), text));
    // Last, as it leaves a transfer unfinished: the owner did use INCR.
    EXPECT_EQ(clipboard_peers::answer_type(display()), "INCR");
}

TEST_F(SelectionTest, KeepsOnlyTheReadLimitOfHugeTransfers) {
    const std::string text = clipboard_peers::sample_text(3 * clip::kMaxTextBytes);
    PeerOwner owner(PeerOwner::Kind::Xclip, display(), text);
    await_owner();
    EXPECT_TRUE(same_text(clip::DisplayClipboardReader(display()).read(), text.substr(0, clip::kReadLimitBytes)));
    // The rest was drained, not abandoned: the owner answers the next reader.
    EXPECT_TRUE(owner.running());
    EXPECT_TRUE(same_text(clipboard_peers::clipboard_text(display()), text));
    EXPECT_EQ(clipboard_peers::answer_type(display()), "INCR");
}

// A CLIPBOARD owner with a connection and a thread of its own; `serve` is
// called with every event, and with none after 50 quiet milliseconds.
class OwnerThread {
public:
    using Serve = std::function<void(const xcb_generic_event_t* event)>;

    explicit OwnerThread(const std::string& display) {
        auto conn = vesk_core::x11::open_connection(display);
        EXPECT_TRUE(conn.ok());
        if (!conn) return;
        conn_.emplace(std::move(*conn));
        atoms_ = *clip::intern_atoms(*conn_);
        window_ = *clip::create_hidden_window(*conn_);
    }
    ~OwnerThread() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    const vesk_core::x11::Connection& conn() const { return *conn_; }
    const clip::Atoms& atoms() const { return atoms_; }

    void start(Serve serve) {
        xcb_set_selection_owner(conn_->get(), window_, atoms_.clipboard, XCB_CURRENT_TIME);
        (void)conn_->sync();
        thread_ = std::thread([this, serve = std::move(serve)] {
            while (!stop_) serve(clip::wait_for_event(*conn_, clip::SteadyClock::now() + 50ms, &stop_).get());
        });
    }

private:
    std::optional<vesk_core::x11::Connection> conn_;
    clip::Atoms atoms_;
    xcb_window_t window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An owner that answers every request its own way, to show what the reader
// refuses.
enum class OddAnswer { ImageType, Format32Text, IncrThenSilence };

void answer_oddly(const OwnerThread& owner, OddAnswer answer, const xcb_generic_event_t* event) {
    if (!event || clip::event_code(*event) != XCB_SELECTION_REQUEST) return;
    const auto& req = *reinterpret_cast<const xcb_selection_request_event_t*>(event);
    xcb_connection_t* c = owner.conn().get();
    const std::string bytes = "looks like text";
    const std::uint32_t size = 5000;
    switch (answer) {
        case OddAnswer::ImageType:
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property,
                                *owner.conn().intern_atom("image/png"), 8, bytes.size(), bytes.data());
            break;
        case OddAnswer::Format32Text:
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property, owner.atoms().utf8_string,
                                32, 1, &size);
            break;
        case OddAnswer::IncrThenSilence:
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property, owner.atoms().incr, 32, 1,
                                &size);
            break;
    }
    clip::send_selection_notify(owner.conn(), req, req.property);
}

TEST_F(SelectionTest, TakesNothingThatIsNotText) {
    struct Case {
        const char* name;
        OddAnswer answer;
    };
    const Case cases[] = {
        {"foreign type", OddAnswer::ImageType},
        {"text type in format 32", OddAnswer::Format32Text},
        {"INCR announced, nothing sent", OddAnswer::IncrThenSilence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerThread owner(display());
        owner.start([&](const xcb_generic_event_t* event) { answer_oddly(owner, c.answer, event); });
        EXPECT_EQ(clip::DisplayClipboardReader(display()).read(), std::nullopt);
    }
}

TEST_F(SelectionTest, StopFlagCutsAStalledReadShort) {
    OwnerThread owner(display());
    owner.start([&](const xcb_generic_event_t* event) { answer_oddly(owner, OddAnswer::IncrThenSilence, event); });
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clip::DisplayClipboardReader(display()).read(&stop), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, clip::kReplyTimeout);
    raiser.join();
}

TEST_F(SelectionTest, ServesTextsLargerThanOneRequestIncrementally) {
    // Pieces of at most 64 KiB, as on a server whose requests are that
    // small.
    const std::string text = clipboard_peers::sample_text(clip::kMaxTextBytes);
    const auto shared_text = std::make_shared<const std::string>(text);
    // Declared before the owner, whose thread uses them until it is joined.
    std::optional<clip::SelectionServer> server;
    std::atomic<bool> busy{false};
    OwnerThread owner(display());
    server.emplace(owner.conn(), owner.atoms(), 64 * 1024);
    owner.start([&](const xcb_generic_event_t* event) {
        if (event && clip::event_code(*event) == XCB_SELECTION_REQUEST)
            server->answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event), shared_text);
        else if (event && clip::event_code(*event) == XCB_PROPERTY_NOTIFY)
            server->on_property_notify(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
        server->expire(clip::SteadyClock::now());
        busy = server->busy();
    });
    EXPECT_EQ(clipboard_peers::answer_type(display()), "INCR");
    for (const char* target : {"UTF8_STRING", "STRING"}) {
        auto r = clipboard_peers::xclip_out(display(), target);
        EXPECT_EQ(r.status, 0) << target << ": " << r.err;
        EXPECT_TRUE(same_text(r.out, text)) << target;
    }
    EXPECT_TRUE(same_text(clip::DisplayClipboardReader(display()).read(), text));
    // Every transfer ended, including the one answer_type left unread.
    EXPECT_TRUE(clipboard_peers::eventually([&] { return !busy; }, clip::kSendTimeout + 5s));
}

}  // namespace
