#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace halvic::platform;
using Clock = std::chrono::steady_clock;

struct Work {
    std::atomic<int> *counter;
    unsigned sleepMs;
    std::atomic<bool> finished{false};
};

unsigned DoWork(void *raw) {
    auto *work = static_cast<Work *>(raw);
    SleepMilliseconds(work->sleepMs);
    work->counter->fetch_add(1);
    work->finished = true;
    return 0;
}

TEST(Thread, EachThreadGetsItsArgumentAndWaitReturnsOnlyAfterItEnds) {
    std::atomic<int> counter{0};
    std::vector<Work> work(8);
    std::vector<Thread *> threads;
    for (std::size_t i = 0; i < work.size(); ++i) {
        work[i].counter = &counter;
        work[i].sleepMs = static_cast<unsigned>(5 + 3 * i);
        threads.push_back(StartThread(&DoWork, &work[i]));
        ASSERT_NE(threads.back(), nullptr);
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
        WaitForThread(threads[i]);
        EXPECT_TRUE(work[i].finished) << "thread " << i;
    }
    EXPECT_EQ(counter.load(), 8);
}

TEST(Thread, NullProcedureAndNullThreadAreRefusedQuietly) {
    EXPECT_EQ(StartThread(nullptr, nullptr), nullptr);
    WaitForThread(nullptr);
}

TEST(Thread, SleepLastsAtLeastTheTimeAsked) {
    for (unsigned ms : {1u, 15u}) {
        auto start = Clock::now();
        SleepMilliseconds(ms);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}

TEST(Thread, TimerResolutionCallsNest) {
    // Each restore that reports ending a raise stands for one raise in force,
    // so the sequence of answers tells how many there were at each step.
    ASSERT_FALSE(RestoreTimerResolution()) << "nothing else in this program raises it";
    RaiseTimerResolution();
    RaiseTimerResolution();
    // The first restore leaves the other raise in force.
    EXPECT_TRUE(RestoreTimerResolution());
    EXPECT_TRUE(RestoreTimerResolution());
    // A stray restore undoes no raise, not even one that comes after it.
    EXPECT_FALSE(RestoreTimerResolution());
    RaiseTimerResolution();
    EXPECT_TRUE(RestoreTimerResolution());
    EXPECT_FALSE(RestoreTimerResolution());
}

}  // namespace
