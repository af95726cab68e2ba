// The line limiter's policy on time points: how many lines a window lets
// through, and what was held back, told with the next line or on its own.
#include "line_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace halvic::vrpn {
namespace {

// Several lines per window, as halvic-server lets through: a window opens
// with its first line and the next one opens with the first line after it.
TEST(LineLimiterTest, SeveralLinesPerWindowThenTheCountHeldBack) {
    using std::chrono::milliseconds;
    LineLimiter limiter(3, std::chrono::seconds(1));
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const struct {
        milliseconds at;
        bool admitted;
        std::uint64_t suppressed;  // when admitted
    } steps[] = {
        {milliseconds(0), true, 0},     {milliseconds(10), true, 0},
        {milliseconds(500), true, 0},   {milliseconds(600), false, 0},
        {milliseconds(999), false, 0},  {milliseconds(1000), true, 2},
        {milliseconds(1100), true, 0},  {milliseconds(1200), true, 0},
        {milliseconds(1300), false, 0}, {milliseconds(5000), true, 1},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.at.count());
        std::uint64_t suppressed = 99;
        // Asking first changes nothing of what admit() then does.
        EXPECT_EQ(limiter.wouldAdmit(t0 + step.at), step.admitted);
        EXPECT_EQ(limiter.admit(t0 + step.at, suppressed), step.admitted);
        if (step.admitted) {
            EXPECT_EQ(suppressed, step.suppressed);
        }
    }
}

// halvic-server tells a repeated event held back without waiting for the
// next one: the count once its window has ended, and that line opens a new
// window, so the next event waits a whole interval again.
TEST(LineLimiterTest, HeldBackLinesAreToldOnceTheirWindowEnds) {
    using std::chrono::milliseconds;
    LineLimiter limiter(1, std::chrono::seconds(5));
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::uint64_t suppressed = 99;
    EXPECT_EQ(limiter.takeHeldBack(t0), 0u) << "nothing held back yet";
    ASSERT_TRUE(limiter.admit(t0, suppressed));
    EXPECT_FALSE(limiter.admit(t0 + milliseconds(100), suppressed));
    EXPECT_FALSE(limiter.admit(t0 + milliseconds(200), suppressed));
    EXPECT_EQ(limiter.takeHeldBack(t0 + milliseconds(4999)), 0u) << "the window is still open";
    EXPECT_EQ(limiter.takeHeldBack(t0 + milliseconds(5000)), 2u);
    EXPECT_EQ(limiter.takeHeldBack(t0 + milliseconds(20000)), 0u) << "told once";
    // The told count opened a window at 5 s: an event at 9 s is held back,
    // one at 20 s gets through and carries no count.
    EXPECT_FALSE(limiter.admit(t0 + milliseconds(9000), suppressed));
    EXPECT_EQ(limiter.takeHeldBack(t0 + milliseconds(9500), true), 1u) << "forced";
    EXPECT_FALSE(limiter.admit(t0 + milliseconds(14000), suppressed));
    ASSERT_TRUE(limiter.admit(t0 + milliseconds(20000), suppressed));
    EXPECT_EQ(suppressed, 1u);
}

}  // namespace
}  // namespace halvic::vrpn
