// Preview threads are stopped within a bound: one that ends is joined, one
// stuck (as on a desktop that stopped answering) is left to end on its own,
// and several can share one deadline.
#include "preview/src/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vesk_preview::Worker;
using vesk_preview::WorkerFlags;

TEST(Worker, ASharedDeadlineJoinsThreadsThatEndAndLeavesStuckOnes) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<int>>(0);
    const auto obeys = [ended](const WorkerFlags& flags) {
        while (!flags.stop.load()) std::this_thread::sleep_for(1ms);
        ++*ended;
    };
    const auto stuck = [release, ended](const WorkerFlags&) {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        ++*ended;
    };
    Worker first = Worker::start(obeys);
    Worker blocked = Worker::start(stuck);
    Worker second = Worker::start(obeys);

    // All asked first, then waited for against one deadline: the stuck one
    // uses up the wait, and the one after it has ended meanwhile.
    for (Worker* w : {&first, &blocked, &second}) w->request_stop();
    const auto deadline = std::chrono::steady_clock::now() + 300ms;
    EXPECT_TRUE(first.finish_by(deadline));
    EXPECT_FALSE(blocked.finish_by(deadline));
    EXPECT_TRUE(second.finish_by(deadline));
    EXPECT_FALSE(first.alive());
    EXPECT_TRUE(blocked.alive());

    // The detached thread keeps what it uses and ends once released.
    release->store(true);
    while (ended->load() < 3) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(blocked.alive());
}

}  // namespace
