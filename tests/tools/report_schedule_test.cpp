// The report schedule's time arithmetic at its edges: far-off reports wait,
// reports a century or more away are never due, and nothing overflows.
#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "report_schedule.h"

namespace halvic::server {
namespace {

using namespace std::chrono_literals;
using Clock = ReportSchedule::Clock;

constexpr std::chrono::microseconds kMost = 20ms;

struct FarCase {
    std::string name;
    double interval;  // seconds to the next report
    bool never;
};

void PrintTo(const FarCase &c, std::ostream *out) { *out << c.name; }

class FarReports : public ::testing::TestWithParam<FarCase> {};

TEST_P(FarReports, WaitTheirTimeOrNeverComeWithoutOverflow) {
    const FarCase &c = GetParam();
    const auto start = Clock::now();
    ReportSchedule schedule;
    schedule.restart(start);
    EXPECT_TRUE(schedule.isDue(start));
    schedule.advanceBy(c.interval);
    EXPECT_EQ(schedule.never(), c.never);
    // Either way four weeks from now nothing is due yet, and the wait is the
    // longest one asked for: a sleep, not a busy loop.
    for (const auto now : {start, start + 24h * 28}) {
        EXPECT_FALSE(schedule.isDue(now));
        EXPECT_EQ(schedule.waitFrom(now, kMost), kMost);
        EXPECT_EQ(schedule.lateBy(now), Clock::duration::zero());
    }
    if (!c.never) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(c.interval));
        EXPECT_TRUE(schedule.isDue(due));
        EXPECT_FALSE(schedule.isDue(due - 1us));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FarReports,
    ::testing::Values(
        // --rate 4e-7: 29 days, past what a millisecond poll time-out holds.
        FarCase{"Rate4e7", 1 / 4e-7, false}, FarCase{"ThreeMonths", 90 * 86400.0, false},
        FarCase{"FiftyYears", 50 * 365.25 * 86400, false},
        FarCase{"TwoCenturies", 200 * 365.25 * 86400, true},
        // Past the clock's 292 years of nanoseconds.
        FarCase{"ReplayJump1e12", 1e12, true}, FarCase{"LargestDouble", 1.7e308, true},
        FarCase{"Infinite", std::numeric_limits<double>::infinity(), true},
        FarCase{"NotANumber", std::nan(""), true}),
    [](const auto &info) { return info.param.name; });

TEST(ReportSchedule, TicksFallAtExactMultiplesOfTheRateFromTheStart) {
    const auto start = Clock::now();
    ReportSchedule schedule;
    schedule.restart(start);
    for (int k = 1; k <= 10000; ++k) schedule.advanceTick(10000);
    // 10000 ticks at 10 kHz: one second on, with no rounding added up.
    EXPECT_FALSE(schedule.isDue(start + 1s - 1us));
    EXPECT_TRUE(schedule.isDue(start + 1s));
    // Waits are to the microsecond, not whole milliseconds.
    EXPECT_EQ(schedule.waitFrom(start + 1s - 250us, kMost), 250us);
    EXPECT_EQ(schedule.lateBy(start + 1s + 3ms), 3ms);
}

TEST(ReportSchedule, EqualTimesAreDueTogetherAndARestartComesBackFromNever) {
    const auto start = Clock::now();
    ReportSchedule schedule;
    schedule.restart(start);
    schedule.advanceBy(0.5);
    schedule.advanceBy(0);
    schedule.advanceBy(0);
    EXPECT_TRUE(schedule.isDue(start + 500ms));
    schedule.advanceBy(1e300);
    EXPECT_TRUE(schedule.never());
    schedule.restart(start + 1s);
    EXPECT_FALSE(schedule.never());
    EXPECT_TRUE(schedule.isDue(start + 1s));
}

}  // namespace
}  // namespace halvic::server
