// vrpn_Analog_Remote against a VRPN-speaking test server over loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "analog_test_server.h"
#include "remote_helpers.h"
#include "vrpn_Analog.h"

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
    ASSERT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return log.reports.size() >= kReports; }));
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

}  // namespace
}  // namespace halvic::testing
