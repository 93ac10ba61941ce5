// The clipboard hub without X: fingerprints, the length limit, lossy
// decoding, versions and origins, change notification and the spoke
// registry for displays that cannot be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/src/clipboard.hpp"

namespace clip = vesk_runtime::clipboard;
using namespace std::chrono_literals;

namespace {

// A display name that xcb refuses at once.
constexpr const char* kUnopenable = "no-such-host-name::bad";

TEST(ClipboardFingerprint, IsSipHash13OfLengthBytesAndTerminator) {
    // Reference values from an independent SipHash-1-3 (keys 0) over the
    // 8-byte little-endian length, the bytes and 0xFF.
    struct Case {
        std::string text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"", 9445931171247383011ULL},
        {"abc", 11431456451417100692ULL},
        {"h\xc3\xa9llo w\xc3\xb6rld, a longer text", 18029667269130607740ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(clip::fingerprint(c.text), c.expected) << c.text;
    EXPECT_NE(clip::fingerprint("abc"), clip::fingerprint("abd"));
}

TEST(ClipboardTruncate, CutsOnCharacterBoundaryAtTheLimit) {
    const std::size_t limit = clip::kMaxTextBytes;
    struct Case {
        std::string name;
        std::string text;
        std::size_t expected_size;
        bool reported;
    };
    // "\xe2\x82\xac" is the three-byte euro sign; placing it so that it
    // begins at limit-1 or limit-2 puts the limit inside it.
    const Case cases[] = {
        {"one byte under", std::string(limit - 1, 'a'), limit - 1, false},
        {"exactly the limit", std::string(limit, 'a'), limit, false},
        {"ascii over the limit", std::string(2000000, 'a'), limit, true},
        {"euro straddles (starts at limit-1)", std::string(limit - 1, 'a') + "\xe2\x82\xac" + "tail", limit - 1,
         true},
        {"euro straddles (starts at limit-2)", std::string(limit - 2, 'a') + "\xe2\x82\xac" + "tail", limit - 2,
         true},
        {"euro ends at the limit", std::string(limit - 3, 'a') + "\xe2\x82\xac" + "tail", limit, true},
        {"four-byte char straddles", std::string(limit - 3, 'a') + "\xf0\x9f\x98\x80" + "tail", limit - 3, true},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const std::string out = clip::truncate(c.text);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.size(), c.expected_size) << c.name;
        EXPECT_EQ(out, c.text.substr(0, c.expected_size)) << c.name;
        if (c.reported) {
            EXPECT_EQ(err, "clipboard: content of " + std::to_string(c.text.size()) + " bytes truncated to 1048576\n")
                << c.name;
        } else {
            EXPECT_EQ(err, "") << c.name;
        }
    }
}

TEST(ClipboardHub, VersionsAndOrigins) {
    auto hub = clip::ClipboardHub::create();
    EXPECT_EQ(hub->get(), "");
    EXPECT_EQ(hub->version(), 0u);
    EXPECT_EQ(hub->state().origin, clip::kOriginDesktop);

    // The agent's text always counts, even when it is the same again.
    hub->set("agent");
    hub->set("agent");
    auto s = hub->state();
    EXPECT_EQ(s.text, "agent");
    EXPECT_EQ(s.version, 2u);
    EXPECT_EQ(s.origin, clip::kOriginApi);

    // Text read from a display counts only when it differs.
    EXPECT_FALSE(hub->set_if_changed("agent", clip::kOriginManaged));
    EXPECT_EQ(hub->version(), 2u);
    EXPECT_EQ(hub->state().origin, clip::kOriginApi);

    EXPECT_TRUE(hub->set_if_changed("from a display", clip::kOriginManaged));
    s = hub->state();
    EXPECT_EQ(s.text, "from a display");
    EXPECT_EQ(s.version, 3u);
    EXPECT_EQ(s.origin, clip::kOriginManaged);

    EXPECT_TRUE(hub->set_if_changed("from the desktop", clip::kOriginDesktop));
    EXPECT_EQ(hub->state().origin, clip::kOriginDesktop);
    EXPECT_EQ(hub->version(), 4u);

    // Equal only after truncation: no change.
    const std::string big(clip::kMaxTextBytes, 'q');
    hub->set(big);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hub->set_if_changed(big + "more", clip::kOriginManaged));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(hub->version(), 5u);
    EXPECT_EQ(hub->state().origin, clip::kOriginApi);
    EXPECT_EQ(hub->get(), big);
}

TEST(ClipboardHub, StoresTruncatedText) {
    auto hub = clip::ClipboardHub::create();
    testing::internal::CaptureStderr();
    hub->set(std::string(clip::kMaxTextBytes - 1, 'a') + "\xc3\xa9");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "clipboard: content of 1048577 bytes truncated to 1048576\n");
    EXPECT_EQ(hub->get(), std::string(clip::kMaxTextBytes - 1, 'a'));
}

TEST(ClipboardHub, WaitForChangeWakesOnChangeAndTimesOut) {
    auto hub = clip::ClipboardHub::create();
    auto start = std::chrono::steady_clock::now();
    hub->wait_for_change(hub->version(), 100ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    // A version other than the current one returns at once.
    hub->set("x");
    hub->wait_for_change(0, 10s);

    const auto seen = hub->version();
    std::thread setter([&] {
        std::this_thread::sleep_for(50ms);
        hub->set("y");
    });
    start = std::chrono::steady_clock::now();
    hub->wait_for_change(seen, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    setter.join();
    EXPECT_EQ(hub->get(), "y");
}

TEST(ClipboardHub, SpokeOfUnopenableDisplayEndsButStaysRegistered) {
    auto hub = clip::ClipboardHub::create();
    hub->start_desktop_spoke(kUnopenable);
    EXPECT_TRUE(hub->has_spoke(kUnopenable));
    for (int i = 0; i < 200 && hub->live_spoke_threads() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hub->live_spoke_threads(), 0u);
    EXPECT_TRUE(hub->has_spoke(kUnopenable));

    // Registered, so the desktop spoke is not started again.
    hub->start_desktop_spoke(kUnopenable);
    EXPECT_TRUE(hub->has_spoke(kUnopenable));

    hub->stop("not registered");
    EXPECT_TRUE(hub->has_spoke(kUnopenable));
    hub->stop(kUnopenable);
    EXPECT_FALSE(hub->has_spoke(kUnopenable));
    hub->stop_all();  // nothing left: only wakes waiters
    EXPECT_FALSE(hub->has_spoke(kUnopenable));
}

}  // namespace
