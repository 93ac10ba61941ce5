// Reading another client's CLIPBOARD and serving it, against real X servers
// and real peers (xclip, xsel): text types, incremental transfers both ways,
// the byte limit and the deadline.
#include <gtest/gtest.h>

#include <atomic>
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

// An owner that answers every UTF8_STRING request its own way, to show what
// the reader refuses.
class OddOwner {
public:
    enum class Answer { ImageType, Format32Text, IncrThenSilence };

    OddOwner(const std::string& display, Answer answer) : answer_(answer) {
        auto conn = vesk_core::x11::open_connection(display);
        EXPECT_TRUE(conn.ok());
        if (!conn) return;
        conn_.emplace(std::move(*conn));
        atoms_ = *clip::intern_atoms(*conn_);
        window_ = *clip::create_hidden_window(*conn_);
        xcb_set_selection_owner(conn_->get(), window_, atoms_.clipboard, XCB_CURRENT_TIME);
        (void)conn_->sync();
        thread_ = std::thread([this] { serve(); });
    }
    ~OddOwner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void serve() {
        while (!stop_) {
            auto event = clip::wait_for_event(*conn_, clip::SteadyClock::now() + 50ms, &stop_);
            if (!event || clip::event_code(*event) != XCB_SELECTION_REQUEST) continue;
            const auto& req = *reinterpret_cast<xcb_selection_request_event_t*>(event.get());
            const std::string bytes = "looks like text";
            const std::uint32_t size = 5000;
            switch (answer_) {
                case Answer::ImageType: {
                    auto png = *conn_->intern_atom("image/png");
                    xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, req.requestor, req.property, png, 8,
                                        bytes.size(), bytes.data());
                    break;
                }
                case Answer::Format32Text:
                    xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, req.requestor, req.property,
                                        atoms_.utf8_string, 32, 1, &size);
                    break;
                case Answer::IncrThenSilence:
                    xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, req.requestor, req.property,
                                        atoms_.incr, 32, 1, &size);
                    break;
            }
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = req.time;
            notify.requestor = req.requestor;
            notify.selection = req.selection;
            notify.target = req.target;
            notify.property = req.property;
            xcb_send_event(conn_->get(), 0, req.requestor, 0, reinterpret_cast<const char*>(&notify));
            (void)conn_->flush();
        }
    }

    Answer answer_;
    std::optional<vesk_core::x11::Connection> conn_;
    clip::Atoms atoms_;
    xcb_window_t window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(SelectionTest, TakesNothingThatIsNotText) {
    struct Case {
        const char* name;
        OddOwner::Answer answer;
    };
    const Case cases[] = {
        {"foreign type", OddOwner::Answer::ImageType},
        {"text type in format 32", OddOwner::Answer::Format32Text},
        {"INCR announced, nothing sent", OddOwner::Answer::IncrThenSilence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OddOwner owner(display(), c.answer);
        EXPECT_EQ(clip::DisplayClipboardReader(display()).read(), std::nullopt);
    }
}

TEST_F(SelectionTest, StopFlagCutsAStalledReadShort) {
    OddOwner owner(display(), OddOwner::Answer::IncrThenSilence);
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

// Serves one text through SelectionServer with pieces capped at `max_piece`
// bytes, as a spoke does on a server whose requests are that small.
class TestOwner {
public:
    TestOwner(const std::string& display, std::string text, std::size_t max_piece)
        : text_(std::make_shared<const std::string>(std::move(text))) {
        auto conn = vesk_core::x11::open_connection(display);
        EXPECT_TRUE(conn.ok());
        if (!conn) return;
        conn_.emplace(std::move(*conn));
        atoms_ = *clip::intern_atoms(*conn_);
        window_ = *clip::create_hidden_window(*conn_);
        server_.emplace(*conn_, atoms_, max_piece);
        xcb_set_selection_owner(conn_->get(), window_, atoms_.clipboard, XCB_CURRENT_TIME);
        (void)conn_->sync();
        thread_ = std::thread([this] { serve(); });
    }
    ~TestOwner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool busy() const { return busy_; }

private:
    void serve() {
        while (!stop_) {
            auto event = clip::wait_for_event(*conn_, clip::SteadyClock::now() + 50ms, &stop_);
            if (event && clip::event_code(*event) == XCB_SELECTION_REQUEST)
                server_->answer(*reinterpret_cast<xcb_selection_request_event_t*>(event.get()), text_);
            else if (event && clip::event_code(*event) == XCB_PROPERTY_NOTIFY)
                server_->on_property_notify(*reinterpret_cast<xcb_property_notify_event_t*>(event.get()));
            server_->expire(clip::SteadyClock::now());
            busy_ = server_->busy();
        }
    }

    std::shared_ptr<const std::string> text_;
    std::optional<vesk_core::x11::Connection> conn_;
    clip::Atoms atoms_;
    xcb_window_t window_ = 0;
    std::optional<clip::SelectionServer> server_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

TEST_F(SelectionTest, ServesTextsLargerThanOneRequestIncrementally) {
    const std::string text = clipboard_peers::sample_text(clip::kMaxTextBytes);
    TestOwner owner(display(), text, 64 * 1024);
    EXPECT_EQ(clipboard_peers::answer_type(display()), "INCR");
    for (const char* target : {"UTF8_STRING", "STRING"}) {
        auto r = clipboard_peers::xclip_out(display(), target);
        EXPECT_EQ(r.status, 0) << target << ": " << r.err;
        EXPECT_TRUE(same_text(r.out, text)) << target;
    }
    EXPECT_TRUE(same_text(clip::DisplayClipboardReader(display()).read(), text));
    // Every transfer ended, including the one answer_type left unread.
    EXPECT_TRUE(clipboard_peers::eventually([&] { return !owner.busy(); }, clip::kSendTimeout + 5s));
}

}  // namespace
