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
    ASSERT_EQ(TimerResolutionRaises(), 0u) << "nothing else in this program raises it";
    RaiseTimerResolution();
    RaiseTimerResolution();
    EXPECT_EQ(TimerResolutionRaises(), 2u);
    // The first restore leaves the other raise in force.
    RestoreTimerResolution();
    EXPECT_EQ(TimerResolutionRaises(), 1u);
    RestoreTimerResolution();
    EXPECT_EQ(TimerResolutionRaises(), 0u);
    // A stray restore undoes no raise, not even one that comes after it.
    RestoreTimerResolution();
    EXPECT_EQ(TimerResolutionRaises(), 0u);
    RaiseTimerResolution();
    EXPECT_EQ(TimerResolutionRaises(), 1u);
    RestoreTimerResolution();
    EXPECT_EQ(TimerResolutionRaises(), 0u);
}

}  // namespace
