// The report schedule's time arithmetic at its edges: far-off reports wait,
// reports a century or more away are never due, and nothing overflows.
#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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

// Replay rows of one recorded time: a burst of kMaxBurst due at
// once, then a pause before the next burst; a row with time between them
// starts the count again, and so does a restart.
TEST(ReportSchedule, EqualRecordedTimesComeInBurstsWithAPauseBetween) {
    const auto start = Clock::now();
    const auto pause = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(ReportSchedule::kBurstWindow));
    ReportSchedule schedule;
    schedule.restart(start);
    for (int i = 1; i < ReportSchedule::kMaxBurst; ++i) {
        schedule.advanceRecorded(0);
        ASSERT_TRUE(schedule.isDue(start)) << "row " << i;
    }
    schedule.advanceRecorded(0);
    EXPECT_FALSE(schedule.isDue(start + pause - 1us));
    EXPECT_TRUE(schedule.isDue(start + pause));

    schedule.advanceRecorded(0.25);
    const auto row = start + pause + 250ms;
    EXPECT_TRUE(schedule.isDue(row));
    for (int i = 1; i < ReportSchedule::kMaxBurst; ++i) schedule.advanceRecorded(0);
    EXPECT_TRUE(schedule.isDue(row)) << "the run began again after a row with a time of its own";

    schedule.restart(row);
    for (int i = 1; i < ReportSchedule::kMaxBurst; ++i) schedule.advanceRecorded(0);
    EXPECT_TRUE(schedule.isDue(row)) << "the run began again at the restart";
}

// Replay rows at any spacing, against the cap of 100 rows a millisecond:
// rows closer than that are spread out to it (bursts of kMaxBurst, each
// window opened by its first row), rows that are not keep their recorded
// times exactly, and the delay one burst adds is never added again.
struct PaceCase {
    std::string name;
    int rows;
    // Seconds from row `row` - 1 to row `row` (rows count from 1; the first
    // is due at the start).
    double (*interval)(int row);
    // Rows whose due time is checked, and that time in microseconds.
    std::vector<std::pair<int, double>> due;
};

void PrintTo(const PaceCase &c, std::ostream *out) { *out << c.name; }

class ReplayPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(ReplayPace, RowsKeepTheirTimesUpToTheCapAndNeverComeFaster) {
    const PaceCase &c = GetParam();
    const auto start = Clock::now();
    const auto far = start + 1h;
    ReportSchedule schedule;
    schedule.restart(start);
    std::vector<Clock::duration> due = {Clock::duration::zero()};
    for (int row = 2; row <= c.rows; ++row) {
        schedule.advanceRecorded(c.interval(row));
        due.push_back(far - schedule.lateBy(far) - start);
    }
    for (const auto &[row, micros] : c.due) {
        const auto expected = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::micro>(micros));
        const auto got = due.at(static_cast<std::size_t>(row - 1));
        EXPECT_LE(got, expected + 1us) << "row " << row;
        EXPECT_GE(got, expected - 1us) << "row " << row;
    }
    // Never more than two bursts in any millisecond, so never more than
    // 100 rows a millisecond over any longer time.
    for (std::size_t row = 0; row + 2 * ReportSchedule::kMaxBurst < due.size(); ++row) {
        ASSERT_GE(due[row + 2 * ReportSchedule::kMaxBurst] - due[row], 1ms - 1us)
            << "rows " << row + 1 << " to " << row + 1 + 2 * ReportSchedule::kMaxBurst;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplayPace,
    ::testing::Values(
        // Bursts of 100, 1 ms apart.
        PaceCase{"EqualTimes", 301, [](int) { return 0.0; },
                 {{100, 0}, {101, 1000}, {200, 1000}, {201, 2000}, {301, 3000}}},
        PaceCase{"OneNanosecondApart", 1001, [](int) { return 1e-9; },
                 {{100, 0.099}, {101, 1000}, {1000, 9000.099}, {1001, 10000}}},
        // Twice the cap: each burst of 100 in half a millisecond, then a wait.
        PaceCase{"FiveMicrosecondsApart", 1001, [](int) { return 5e-6; },
                 {{100, 495}, {101, 1000}, {201, 2000}, {1001, 10000}}},
        // The cap itself: nothing moves.
        PaceCase{"TenMicrosecondsApart", 1001, [](int) { return 1e-5; },
                 {{101, 1000}, {500, 4990}, {1001, 10000}}},
        // Pairs of equal times a millisecond apart: far below the cap, each
        // pair at its recorded time however many came before.
        PaceCase{"PairsAMillisecondApart", 1000,
                 [](int row) { return row % 2 == 0 ? 0.0 : 0.001; },
                 {{2, 0}, {3, 1000}, {999, 499000}, {1000, 499000}}},
        // A row with a time of its own inside a full window waits for the
        // next one, and the rows equal to it come with it.
        PaceCase{"AFullBurstThenARowHalfAMillisecondLater", 300,
                 [](int row) { return row == 101 ? 0.0005 : 0.0; },
                 {{100, 0}, {101, 1000}, {200, 1000}, {201, 2000}}}),
    [](const auto &info) { return info.param.name; });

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
