// Lookups of the device's host run beside mainloop(), never inside it. The
// names are answered by the test's stand-in resolver
// (tests/support/lookup_interposer_posix.cpp): nothing leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "analog_test_server.h"
#include "remote_helpers.h"
#include "vrpn_Analog.h"

namespace halvic::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(RemoteNameLookupTest, SlowLookupHoldsUpNeitherConstructionNorAnyMainloop) {
    AnalogTestServer server("iOS0");
    const auto before = Clock::now();
    vrpn_Analog_Remote remote(("iOS0@slow2500.lookup.test:" + std::to_string(server.port())).c_str());
    EXPECT_LT(Clock::now() - before, kMainloopHangLimit);
    ReportLog log;
    remote.register_change_handler(&log, ReportLog::Handler);
    // Every pass is checked against the hang limit while the lookup runs.
    ASSERT_TRUE(PumpUntil(remote, milliseconds(10000), [&] { return server.clientCount() >= 1; }));
    EXPECT_GE(Clock::now() - before, milliseconds(2500));
    server.sendReport({1, 2, 3});
    ASSERT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return !log.reports.empty(); }));
    EXPECT_TRUE(SameBits(Values(log.reports[0]), {1, 2, 3}));
}

TEST(RemoteNameLookupTest, LookupThatFailsForAWhileIsRetriedUntilItHeals) {
    AnalogTestServer server("iOS0");
    vrpn_Analog_Remote remote(("iOS0@fail2.lookup.test:" + std::to_string(server.port())).c_str());
    // Two failed rounds about 2 s apart, then the third finds the host.
    EXPECT_TRUE(PumpUntil(remote, milliseconds(12000), [&] { return server.clientCount() >= 1; }));
}

TEST(RemoteNameLookupTest, AnAddressThatRefusesIsPassedForTheNextInTheSameRound) {
    AnalogTestServer server("iOS0");
    vrpn_Analog_Remote remote(("iOS0@second.lookup.test:" + std::to_string(server.port())).c_str());
    // The next round would come 2 s later; the second address is tried at once.
    EXPECT_TRUE(PumpUntil(remote, milliseconds(1500), [&] { return server.clientCount() >= 1; }));
}

}  // namespace
}  // namespace halvic::testing
