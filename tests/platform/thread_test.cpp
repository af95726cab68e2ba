#include "platform/thread.h"
#include "platform/timing.h"

#include <atomic>
#include <chrono>
#include <thread>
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

struct Waiter {
    WakeFlag *flag;
    std::chrono::microseconds timeout;
    std::atomic<bool> waiting{false};
    bool raised = false;
};

unsigned WaitOnFlag(void *raw) {
    auto *waiter = static_cast<Waiter *>(raw);
    UsePreciseTimers();
    waiter->waiting = true;
    waiter->raised = waiter->flag->waitFor(waiter->timeout);
    return 0;
}

TEST(WakeFlag, RaiseEndsAWaitLongBeforeItsTime) {
    // A waiter on a long time-out, so a raise that did not wake it would
    // show as a wait of a minute instead of none.
    constexpr auto kLong = std::chrono::seconds(60);
    for (int round = 0; round < 20; ++round) {
        WakeFlag flag;
        Waiter waiter{&flag, kLong};
        Thread *thread = StartThread(&WaitOnFlag, &waiter);
        ASSERT_NE(thread, nullptr);
        while (!waiter.waiting) std::this_thread::yield();
        // Some rounds raise before the waiter has begun to sleep, some after.
        if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto raisedAt = Clock::now();
        flag.raise();
        WaitForThread(thread);
        EXPECT_TRUE(waiter.raised) << "round " << round;
        EXPECT_LT(Clock::now() - raisedAt, kLong) << "round " << round;
    }
}

TEST(WakeFlag, WaitWithoutRaiseLastsItsTimeAndSaysSo) {
    WakeFlag flag;
    const auto start = Clock::now();
    EXPECT_FALSE(flag.waitFor(std::chrono::microseconds(3000)));
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(3000));
    EXPECT_FALSE(flag.raised());
}

TEST(WakeFlag, RaisedFlagEndsEveryWaitUntilLowered) {
    WakeFlag flag;
    flag.raise();
    EXPECT_TRUE(flag.raised());
    EXPECT_TRUE(flag.waitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(flag.waitFor(std::chrono::microseconds(0)));
    flag.lower();
    EXPECT_FALSE(flag.raised());
    EXPECT_FALSE(flag.waitFor(std::chrono::microseconds(100)));
}

}  // namespace
