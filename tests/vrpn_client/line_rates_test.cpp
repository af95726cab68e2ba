// How often the client says what it says, in real time against real
// loopback peers: a refused connection folds into one line per 10 s however
// often its 2 s rounds retry, and "no report" comes once per connection, so
// a reconnection that again brings nothing says it again.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "analog_test_server.h"
#include "diagnostics_output.h"
#include "remote_helpers.h"
#include "text_search.h"
#include "this_process.h"
#include "vrpn_Analog.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

// The limiter is the process's own: a line of the same kind that an earlier
// test of this program made (any refused connection) holds the first line
// of this one back for up to 10 s. A fresh one, as a program starting now has.
void StartFromAFreshLimiter() {
    std::lock_guard<std::mutex> lock(vrpn::DiagnosticsMutex());
    vrpn::SharedLimiter() = vrpn::DiagnosticLimiter();
}

TEST(LineRates, ARefusedConnectionIsSaidOnceThroughItsRetriesWithinTenSeconds) {
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    StartFromAFreshLimiter();
    StderrCapture errors;
    {
        vrpn_Analog_Remote remote(("iOS0@127.0.0.1:" + std::to_string(port)).c_str());
        // Three rounds, 2 s apart, all refused.
        PumpUntil(remote, 5000ms, [] { return false; });
    }
    const std::string text = errors.finish();
    EXPECT_EQ(Occurrences(text, "vrpn: cannot connect to device \"iOS0\""), 1u) << text;
}

TEST(LineRates, NoReportIsSaidOnceForEachConnection) {
    AnalogTestServer server("iOS0");  // never sends a report
    StderrCapture errors;
    {
        vrpn_Analog_Remote remote(server.address().c_str());
        const auto said = [&](std::size_t times) {
            return [&, times] { return Occurrences(errors.written(), "no report") >= times; };
        };
        ASSERT_TRUE(PumpUntil(remote, 15000ms, said(1)));
        server.dropClients();
        // Reconnected within a round, then 5 s without a report again.
        EXPECT_TRUE(PumpUntil(remote, 15000ms, said(2)));
    }
    const std::string text = errors.finish();
    EXPECT_EQ(Occurrences(text, "no report"), 2u) << text;
    EXPECT_EQ(Occurrences(text, "vrpn: connected to device \"iOS0\""), 2u) << text;
}

}  // namespace
}  // namespace halvic::testing
