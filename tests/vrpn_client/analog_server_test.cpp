// vrpn_Analog_Remote against a VRPN-speaking test server over loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "analog_test_server.h"
#include "remote_helpers.h"
#include "vrpn_Analog.h"
#include "text_search.h"
#include "this_process.h"

namespace halvic::testing {
namespace {

using std::chrono::milliseconds;

double FromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

class AnalogServerTest : public ::testing::Test {
protected:
    AnalogTestServer server{"iOS0"};
    ReportLog log;

    // Pumps until the server counts a finished handshake.
    void Connect(vrpn_Analog_Remote &remote) {
        ASSERT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return server.clientCount() >= 1; }));
    }
};

TEST_F(AnalogServerTest, ValuesArriveBitExact) {
    vrpn_Analog_Remote remote(server.address().c_str());
    ASSERT_EQ(remote.register_change_handler(&log, ReportLog::Handler), 0);
    Connect(remote);
    const std::vector<double> values = {
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        FromBits(0x000fffffffffffffull),  // largest subnormal
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        FromBits(0x7ff80000deadbeefull),  // quiet NaN with a payload
        FromBits(0xfff8000000000001ull),  // negative quiet NaN
        std::numeric_limits<double>::max(),
        3.14159265,
    };
    server.sendReport(values);
    ASSERT_TRUE(PumpUntil(remote, milliseconds(2000), [&] { return !log.reports.empty(); }));
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].num_channel, static_cast<int>(values.size()));
    EXPECT_TRUE(SameBits(Values(log.reports[0]), values));
    EXPECT_GT(log.reports[0].msg_time.tv_sec, 0);

    // The full width, and none at all.
    std::vector<double> full(vrpn_CHANNEL_MAX);
    for (int i = 0; i < vrpn_CHANNEL_MAX; ++i) full[static_cast<std::size_t>(i)] = i * 0.5 - 7;
    server.sendReport(full);
    server.sendReport({});
    ASSERT_TRUE(PumpUntil(remote, milliseconds(2000), [&] { return log.reports.size() >= 3; }));
    EXPECT_TRUE(SameBits(Values(log.reports[1]), full));
    EXPECT_EQ(log.reports[2].num_channel, 0);
}

TEST_F(AnalogServerTest, ReportsKeepTheirOrderAndNoneIsLost) {
    vrpn_Analog_Remote remote(server.address().c_str());
    remote.register_change_handler(&log, ReportLog::Handler);
    Connect(remote);
    constexpr int kReports = 500;
    for (int i = 0; i < kReports; ++i) server.sendReport({static_cast<double>(i), 1, 2, 3, 4, 5, 6});
    // Bounded by progress, not by a total: on a loaded machine, or under an
    // emulator, reading them all has taken longer than any one figure, but
    // a lost report stops the count for good.
    for (;;) {
        const std::size_t before = log.reports.size();
        if (PumpUntil(remote, milliseconds(3000), [&] { return log.reports.size() >= kReports; })) break;
        ASSERT_GT(log.reports.size(), before) << "no report came for 3 s, at " << before;
    }
    ASSERT_EQ(log.reports.size(), static_cast<std::size_t>(kReports));
    for (int i = 0; i < kReports; ++i) EXPECT_EQ(log.reports[static_cast<std::size_t>(i)].channel[0], i);
}

TEST_F(AnalogServerTest, ReconnectsAfterTheServerDropsItsClients) {
    vrpn_Analog_Remote remote(server.address().c_str());
    remote.register_change_handler(&log, ReportLog::Handler);
    Connect(remote);
    server.sendReport({1});
    ASSERT_TRUE(PumpUntil(remote, milliseconds(2000), [&] { return log.reports.size() == 1; }));

    server.dropClients();
    // Retries come about every 2 s; handlers stay registered throughout.
    ASSERT_TRUE(PumpUntil(remote, milliseconds(5000), [&] { return server.clientCount() >= 1; }));
    server.sendReport({2});
    ASSERT_TRUE(PumpUntil(remote, milliseconds(2000), [&] { return log.reports.size() == 2; }));
    EXPECT_EQ(log.reports[1].channel[0], 2.0);
}

TEST_F(AnalogServerTest, OtherDevicesOfTheServerAreNotDelivered) {
    vrpn_Analog_Remote other(("ios0@127.0.0.1:" + std::to_string(server.port())).c_str());
    other.register_change_handler(&log, ReportLog::Handler);
    ASSERT_TRUE(PumpUntil(other, milliseconds(3000), [&] { return server.clientCount() >= 1; }));
    server.sendReport({1, 2});
    PumpFor(other, milliseconds(200));
    EXPECT_TRUE(log.reports.empty());
}

// Stock servers answer pings only for a device they publish and service,
// and describe back any sender name a client describes, so neither a
// description nor a missing pong is proof of anything. Neither a wrong name
// nor a server that streams reports without servicing its device may cost
// the connection; a connection without reports is explained once, in words
// that claim only what is known.
TEST(StockServerLivenessTest, AConnectionWithoutReportsIsExplainedOnceAndKept) {
    AnalogTestServer publishes("iOS0");  // asked for "Nope" and "mag0"
    publishes.describeBack("Nope");
    AnalogTestServer streams("iOS0");
    streams.answerPings(false);
    const std::string port = std::to_string(publishes.port());
    vrpn_Analog_Remote wrong(("Nope@127.0.0.1:" + port).c_str());
    vrpn_Analog_Remote miscased(("ios0@127.0.0.1:" + port).c_str());
    vrpn_Analog_Remote unserviced(streams.address().c_str());
    ReportLog wrongLog, miscasedLog, unservicedLog;
    wrong.register_change_handler(&wrongLog, ReportLog::Handler);
    miscased.register_change_handler(&miscasedLog, ReportLog::Handler);
    unserviced.register_change_handler(&unservicedLog, ReportLog::Handler);

    StderrCapture stderrCapture;
    // Past the 5 s after which a server that had answered would be taken
    // for frozen, with room for a slow handshake.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + milliseconds(8000);
    Clock::time_point nextReport = Clock::now();
    double sent = 0;
    while (Clock::now() < end) {
        wrong.mainloop();
        miscased.mainloop();
        unserviced.mainloop();
        if (Clock::now() >= nextReport && streams.clientCount() >= 1) {
            streams.sendReport({sent++});
            nextReport += milliseconds(100);
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    const std::string errors = stderrCapture.finish();

    EXPECT_EQ(publishes.connectionsAccepted(), 2u);
    EXPECT_EQ(streams.connectionsAccepted(), 1u);
    EXPECT_TRUE(wrongLog.reports.empty());
    EXPECT_TRUE(miscasedLog.reports.empty());
    ASSERT_GT(sent, 40);
    // Everything sent while the connection was kept, nothing lost.
    PumpUntil(unserviced, milliseconds(2000),
              [&] { return unservicedLog.reports.size() >= static_cast<std::size_t>(sent); });
    ASSERT_EQ(unservicedLog.reports.size(), static_cast<std::size_t>(sent));
    for (std::size_t i = 0; i < unservicedLog.reports.size(); ++i)
        EXPECT_EQ(unservicedLog.reports[i].channel[0], static_cast<double>(i));

    for (const char *name : {"Nope", "ios0"}) {
        const std::string said = std::string("connected, but no report of device \"") + name +
                                 "\" for 5 s; device names are case-sensitive, and the server "
                                 "may not publish this name";
        EXPECT_EQ(Occurrences(errors, said), 1u) << errors;
    }
    // Not the old claim that the server offers the device.
    EXPECT_EQ(errors.find("offers"), std::string::npos) << errors;
    EXPECT_EQ(Occurrences(errors, "no report"), 2u) << errors;
    EXPECT_EQ(Occurrences(errors, "first report from device \"iOS0\""), 1u) << errors;
    EXPECT_EQ(errors.find("reconnecting"), std::string::npos) << errors;
}

}  // namespace
}  // namespace halvic::testing
