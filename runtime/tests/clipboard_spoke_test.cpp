// Spokes on three real X servers: a "desktop" one and two managed ones,
// with xclip and xsel as the other clients.
#include <dirent.h>
#include <gtest/gtest.h>

#include "runtime/src/clipboard.hpp"
#include "runtime/src/clipboard/spoke.hpp"
#include "runtime/tests/clipboard_test_peers.hpp"

namespace clip = vesk_runtime::clipboard;
using clipboard_peers::clipboard_text;
using clipboard_peers::eventually;
using clipboard_peers::PeerOwner;
using namespace std::chrono_literals;

namespace {

std::size_t count_entries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Threads of this process, and its open descriptors (X connections are
// sockets among them).
std::size_t thread_count() { return count_entries("/proc/self/task"); }

// Whether the process is back to `threads` threads. A joined thread can
// still be listed for a moment: the join returns once the thread has let
// go of its memory, a little before the kernel forgets the task.
bool threads_back_to(std::size_t threads) {
    return eventually([&] { return thread_count() == threads; });
}
std::size_t descriptor_count() { return count_entries("/proc/self/fd"); }

// Longer than two polls of a spoke that does not own its selection.
constexpr auto kSeveralPolls = 2500ms;

class SpokeTest : public testing::Test {
protected:
    void SetUp() override {
        desktop_ = vesk_testing::XServer::start();
        a_ = vesk_testing::XServer::start();
        b_ = vesk_testing::XServer::start();
    }
    void TearDown() override { hub_->stop_all(); }

    const std::string& desktop() const { return desktop_->display(); }
    const std::string& a() const { return a_->display(); }
    const std::string& b() const { return b_->display(); }

    void start_spokes() {
        hub_->start_desktop_spoke(desktop());
        hub_->start_spoke(a());
        hub_->start_spoke(b());
    }

    static testing::AssertionResult serves(const std::string& display, const std::string& text) {
        if (eventually([&] { return clipboard_text(display) == text; })) return testing::AssertionSuccess();
        return clipboard_peers::same_text(clipboard_text(display), text) << " on " << display;
    }

    std::unique_ptr<vesk_testing::XServer> desktop_, a_, b_;
    std::shared_ptr<clip::ClipboardHub> hub_ = clip::ClipboardHub::create();
};

TEST_F(SpokeTest, AgentTextReachesEveryDisplay) {
    start_spokes();
    const std::string text = "agent text \xe2\x9c\x93 \xf0\x9f\x98\x80";
    hub_->set(text);
    for (const auto& display : {desktop(), a(), b()}) {
        SCOPED_TRACE(display);
        EXPECT_TRUE(serves(display, text));
        auto targets = clipboard_peers::xclip_out(display, "TARGETS");
        EXPECT_EQ(targets.out, "TARGETS\nUTF8_STRING\nSTRING\n");
        // STRING gets the same UTF-8 bytes; other targets are refused.
        EXPECT_EQ(clipboard_peers::xclip_out(display, "STRING").out, text);
        for (const char* refused : {"TEXT", "text/html", "MULTIPLE"}) {
            auto r = clipboard_peers::xclip_out(display, refused);
            EXPECT_NE(r.status, 0) << refused;
            EXPECT_EQ(r.out, "") << refused;
        }
    }
    EXPECT_EQ(hub_->state().origin, clip::kOriginApi);
}

TEST_F(SpokeTest, DesktopCopyReachesManagedDisplays) {
    start_spokes();
    const std::string text = "copied on the desktop";
    PeerOwner owner(PeerOwner::Kind::Xclip, desktop(), text);
    ASSERT_TRUE(eventually([&] { return hub_->get() == text; }));
    EXPECT_EQ(hub_->state().origin, clip::kOriginDesktop);
    EXPECT_TRUE(serves(a(), text));
    EXPECT_TRUE(serves(b(), text));

    // The same text read again makes no new version, and the desktop keeps
    // its own owner.
    const auto version = hub_->version();
    std::this_thread::sleep_for(kSeveralPolls);
    EXPECT_EQ(hub_->version(), version);
    EXPECT_TRUE(owner.running());
    EXPECT_EQ(clipboard_text(desktop()), text);
}

TEST_F(SpokeTest, ManagedCopyReachesOtherDisplayAndSurvivesDesktopOwner) {
    start_spokes();
    PeerOwner desktop_owner(PeerOwner::Kind::Xsel, desktop(), "desktop text");
    ASSERT_TRUE(eventually([&] { return hub_->get() == "desktop text"; }));
    ASSERT_TRUE(serves(a(), "desktop text"));
    ASSERT_TRUE(serves(b(), "desktop text"));

    const std::string text = "copied on A";
    PeerOwner a_owner(PeerOwner::Kind::Xclip, a(), text);
    EXPECT_TRUE(serves(b(), text));
    EXPECT_EQ(hub_->state().origin, clip::kOriginManaged);

    // The desktop spoke keeps reading its unchanged clipboard; that must
    // not bring the desktop's text back over the copy.
    std::this_thread::sleep_for(kSeveralPolls);
    EXPECT_EQ(hub_->get(), text);
    EXPECT_EQ(clipboard_text(b()), text);
    EXPECT_EQ(clipboard_text(a()), text);
    EXPECT_TRUE(a_owner.running());
    // Nor does the copy reach the desktop.
    EXPECT_TRUE(desktop_owner.running());
    EXPECT_EQ(clipboard_text(desktop()), "desktop text");
}

TEST_F(SpokeTest, DesktopKeepsAgentTextWhileManagedDisplaysShareACopy) {
    start_spokes();
    hub_->set("agent text");
    for (const auto& display : {desktop(), a(), b()}) ASSERT_TRUE(serves(display, "agent text")) << display;

    {
        PeerOwner a_owner(PeerOwner::Kind::Xclip, a(), "copied on A");
        EXPECT_TRUE(serves(b(), "copied on A"));
        std::this_thread::sleep_for(kSeveralPolls);
        EXPECT_EQ(clipboard_text(desktop()), "agent text");
        EXPECT_EQ(hub_->get(), "copied on A");
    }

    // A later copy on the desktop goes everywhere again.
    PeerOwner desktop_owner(PeerOwner::Kind::Xclip, desktop(), "new on the desktop");
    EXPECT_TRUE(serves(a(), "new on the desktop"));
    EXPECT_TRUE(serves(b(), "new on the desktop"));
    EXPECT_EQ(hub_->state().origin, clip::kOriginDesktop);
}

TEST_F(SpokeTest, LargeTextsArriveWhole) {
    start_spokes();
    // The largest text the hub keeps, served by the spokes in one piece.
    const std::string big = clipboard_peers::sample_text(clip::kMaxTextBytes);
    hub_->set(big);
    EXPECT_TRUE(serves(a(), big));
    EXPECT_TRUE(serves(desktop(), big));

    // 200 KB copied with xsel, which sends it incrementally.
    const std::string copy = clipboard_peers::sample_text(200000);
    PeerOwner a_owner(PeerOwner::Kind::Xsel, a(), copy);
    ASSERT_TRUE(eventually([&] { return hub_->get() == copy; })) << clipboard_peers::same_text(hub_->get(), copy);
    EXPECT_TRUE(serves(b(), copy));
    EXPECT_TRUE(a_owner.running());
    EXPECT_EQ(clipboard_peers::answer_type(a()), "INCR");
}

TEST_F(SpokeTest, StopEndsThreadsAndConnections) {
    const std::size_t threads = thread_count();
    const std::size_t descriptors = descriptor_count();
    start_spokes();
    EXPECT_EQ(hub_->live_spoke_threads(), 3u);
    EXPECT_EQ(thread_count(), threads + 3);
    hub_->set("before stop");
    for (const auto& display : {desktop(), a(), b()}) ASSERT_TRUE(serves(display, "before stop")) << display;

    // Stopping one display leaves the others serving.
    hub_->stop(a());
    EXPECT_FALSE(hub_->has_spoke(a()));
    EXPECT_EQ(hub_->live_spoke_threads(), 2u);
    EXPECT_EQ(clipboard_text(a()), "<failed>");
    hub_->set("after stopping A");
    EXPECT_TRUE(serves(b(), "after stopping A"));
    EXPECT_EQ(clipboard_text(a()), "<failed>");

    hub_->stop_all();
    EXPECT_FALSE(hub_->has_spoke(desktop()));
    EXPECT_FALSE(hub_->has_spoke(b()));
    EXPECT_EQ(hub_->live_spoke_threads(), 0u);
    EXPECT_TRUE(threads_back_to(threads));
    EXPECT_EQ(descriptor_count(), descriptors);
    for (const auto& display : {desktop(), a(), b()}) EXPECT_EQ(clipboard_text(display), "<failed>") << display;
}

TEST_F(SpokeTest, StartingADisplayAgainReplacesItsSpoke) {
    const std::size_t threads = thread_count();
    hub_->start_spoke(a());
    hub_->start_spoke(a());
    EXPECT_EQ(hub_->live_spoke_threads(), 1u);
    EXPECT_EQ(thread_count(), threads + 1);
    // A desktop spoke never displaces a registered spoke.
    hub_->start_desktop_spoke(a());
    EXPECT_EQ(hub_->live_spoke_threads(), 1u);

    hub_->set("one owner");
    EXPECT_TRUE(serves(a(), "one owner"));
    hub_->stop(a());
    EXPECT_EQ(hub_->live_spoke_threads(), 0u);
    EXPECT_TRUE(threads_back_to(threads));
}

TEST_F(SpokeTest, StopDoesNotHangOnAServerThatStoppedAnswering) {
    const std::size_t threads = thread_count();
    hub_->start_spoke(a());
    ASSERT_TRUE(eventually([&] { return hub_->live_spoke_threads() == 1u; }));
    // Frozen, the server never answers the spoke's next read of the
    // clipboard.
    ASSERT_EQ(kill(a_->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(clip::kPollInterval * 3);

    testing::internal::CaptureStderr();
    hub_->stop(a());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "clipboard: the spoke of " + a() + " did not end in time\n");
    EXPECT_FALSE(hub_->has_spoke(a()));
    // The thread outlives the hub safely and ends once the server answers.
    hub_.reset();
    ASSERT_EQ(kill(a_->pid(), SIGCONT), 0);
    EXPECT_TRUE(threads_back_to(threads));
    hub_ = clip::ClipboardHub::create();
}

TEST_F(SpokeTest, DroppingTheHubStopsItsSpokes) {
    const std::size_t threads = thread_count();
    start_spokes();
    hub_->set("held");
    ASSERT_TRUE(serves(b(), "held"));
    hub_.reset();
    EXPECT_TRUE(threads_back_to(threads));
    EXPECT_EQ(clipboard_text(b()), "<failed>");
    hub_ = clip::ClipboardHub::create();
}

}  // namespace
