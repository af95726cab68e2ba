// The line about reports slow clients lost to coalescing, on time points:
// one line for all of them, the first at once, then one per interval.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "reports/dropped_reports.h"

namespace halvic::server {
namespace {

using namespace std::chrono_literals;

TEST(DroppedReports, OneLineForAllSlowClientsThenOnePerInterval) {
    const auto t0 = DroppedReports::Clock::time_point{} + 1h;
    DroppedReports reports;
    ASSERT_TRUE(reports.due(t0));
    EXPECT_EQ(reports.take(t0), "") << "nothing dropped, nothing said";
    EXPECT_TRUE(reports.due(t0 + 1s)) << "an empty take leaves the first line to be told at once";

    reports.add("127.0.0.1:5000", 7);
    EXPECT_EQ(reports.take(t0 + 1s),
              "127.0.0.1:5000: not keeping up; 7 queued reports dropped for newer ones");
    EXPECT_FALSE(reports.due(t0 + 1s + DroppedReports::kInterval - 1ms));
    ASSERT_TRUE(reports.due(t0 + 1s + DroppedReports::kInterval));

    reports.add("127.0.0.1:5001", 3);
    reports.add("[::1]:5002", 4);
    EXPECT_EQ(reports.take(t0 + 9s),
              "2 clients (127.0.0.1:5001, ...): not keeping up; 7 queued reports dropped for "
              "newer ones in the last 8 s");
    EXPECT_FALSE(reports.due(t0 + 13s)) << "the interval counts from the last line";
    EXPECT_TRUE(reports.due(t0 + 14s));
}

}  // namespace
}  // namespace halvic::server
