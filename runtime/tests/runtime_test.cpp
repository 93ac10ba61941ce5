#include "runtime/src/runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/src/clipboard.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_runtime::Runtime;

// Sets or unsets DISPLAY for one scope.
class DisplayVariable {
public:
    explicit DisplayVariable(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        if (value)
            setenv("DISPLAY", value->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    ~DisplayVariable() {
        if (old_)
            setenv("DISPLAY", old_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> old_;
};

TEST(Runtime, DisplayNumbersStartFromThePid) {
    struct Case {
        std::uint32_t pid;
        std::uint32_t first;
    };
    for (auto c : {Case{12345, 12445}, Case{59400, 100}, Case{59399, 59499}, Case{0, 100}, Case{1, 101},
                   Case{std::numeric_limits<std::uint32_t>::max(), 4294967295u % 59400u + 100u}})
        EXPECT_EQ(Runtime::first_display_number(c.pid), c.first) << c.pid;

    Runtime runtime;
    ASSERT_TRUE(runtime.clipboard);
    std::uint32_t first = Runtime::first_display_number(static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(runtime.next_display.load(), first);
    EXPECT_EQ(runtime.take_display_number(), first);
    EXPECT_EQ(runtime.take_display_number(), first + 1);
}

TEST(Runtime, SimultaneousCreationsGetDistinctNumbers) {
    Runtime runtime;
    std::uint32_t first = runtime.next_display.load();
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::vector<std::uint32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) taken[t].push_back(runtime.take_display_number());
        });
    for (auto& t : threads) t.join();
    std::set<std::uint32_t> all;
    for (const auto& v : taken) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), first);
    EXPECT_EQ(*all.rbegin(), first + kThreads * kEach - 1);
}

TEST(Runtime, DesktopDisplayName) {
    struct Case {
        std::optional<std::string> value;
        std::string name;
    };
    for (const auto& c : {Case{std::nullopt, ":0"}, Case{":7", ":7"}, Case{"", ""}, Case{"host:3.1", "host:3.1"},
                          Case{std::string(":1\xff"), ":0"}, Case{std::string(":\xc3\xa9"), ":\xc3\xa9"}}) {
        DisplayVariable display(c.value);
        EXPECT_EQ(Runtime::desktop_display_name(), c.name) << c.value.value_or("(unset)");
    }
}

// The desktop spoke is registered once under the user's display; a second
// call changes nothing.
TEST(Runtime, EnsureDesktopSpokeRegistersOnce) {
    auto desktop = vesk_testing::XServer::start();
    DisplayVariable display(desktop->display());
    Runtime runtime;
    runtime.ensure_desktop_spoke();
    EXPECT_TRUE(runtime.clipboard->has_spoke(desktop->display()));
    EXPECT_EQ(runtime.clipboard->live_spoke_threads(), 1u);
    runtime.ensure_desktop_spoke();
    EXPECT_EQ(runtime.clipboard->live_spoke_threads(), 1u);
    runtime.clipboard->stop_all();
}

}  // namespace
