// The report schedule's time arithmetic at its edges: far-off reports wait,
// reports a century or more away are never due, and nothing overflows.
#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "reports/report_schedule.h"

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

// Replay rows of one recorded time: a burst of kMaxSameTimeBurst due at
// once, then a pause before the next burst; a row with time between them
// starts the count again, and so does a restart.
TEST(ReportSchedule, EqualRecordedTimesComeInBurstsWithAPauseBetween) {
    const auto start = Clock::now();
    const auto pause = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(ReportSchedule::kEqualTimesPause));
    ReportSchedule schedule;
    schedule.restart(start);
    for (int i = 1; i < ReportSchedule::kMaxSameTimeBurst; ++i) {
        schedule.advanceRecorded(0);
        ASSERT_TRUE(schedule.isDue(start)) << "row " << i;
    }
    schedule.advanceRecorded(0);
    EXPECT_FALSE(schedule.isDue(start + pause - 1us));
    EXPECT_TRUE(schedule.isDue(start + pause));

    schedule.advanceRecorded(0.25);
    const auto row = start + pause + 250ms;
    EXPECT_TRUE(schedule.isDue(row));
    for (int i = 1; i < ReportSchedule::kMaxSameTimeBurst; ++i) schedule.advanceRecorded(0);
    EXPECT_TRUE(schedule.isDue(row)) << "the run began again after a row with a time of its own";

    schedule.restart(row);
    for (int i = 1; i < ReportSchedule::kMaxSameTimeBurst; ++i) schedule.advanceRecorded(0);
    EXPECT_TRUE(schedule.isDue(row)) << "the run began again at the restart";
}

// A stall (a stopped process, a machine that slept) of more than kMaxLag
// skips the reports missed; a shorter one leaves them to be caught up.
TEST(ReportSchedule, AStallBeyondTheLagLimitSkipsTheMissedReports) {
    const auto start = Clock::now();
    ReportSchedule schedule;
    schedule.restart(start);
    schedule.advanceTick(10);  // due at 100 ms
    const auto due = start + 100ms;
    schedule.skipMissed(due + ReportSchedule::kMaxLag);
    EXPECT_EQ(schedule.lateBy(due + ReportSchedule::kMaxLag), ReportSchedule::kMaxLag);
    const auto woke = due + ReportSchedule::kMaxLag + 1ms;
    schedule.skipMissed(woke);
    EXPECT_EQ(schedule.lateBy(woke), Clock::duration::zero());
    EXPECT_TRUE(schedule.isDue(woke));
    schedule.advanceTick(10);
    EXPECT_FALSE(schedule.isDue(woke + 100ms - 1us)) << "ticks count from the restart";
    EXPECT_TRUE(schedule.isDue(woke + 100ms));
}

}  // namespace
}  // namespace halvic::server
