// vrpn_Analog_Remote against a scripted server that sends exactly the bytes
// of each case: the client survives, its handler only ever sees the good
// reports, mainloop() keeps returning at once, and framing faults make it
// drop the connection and connect again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analog_test_server.h"
#include "process_memory.h"
#include "remote_helpers.h"
#include "scripted_server.h"
#include "this_process.h"
#include "vrpn_Analog.h"
#include "vrpn_bytes.h"
#include "wire.h"

namespace halvic::testing {
namespace {

using std::chrono::milliseconds;
namespace w = vrpn::wire;

const std::vector<double> kBefore = {1.0, 2.0, 3.0};   // sent before the fault
const std::vector<double> kAfter = {4.0, 5.0, 6.0};    // sent after it

enum class Outcome {
    Survives,      // both good reports arrive on the first connection, no reconnect
    Reconnects,    // the report before the fault arrives, then the connection is dropped
    NeverReports,  // refused at the cookie: no report, the connection is dropped
    Stalls,        // the report before arrives, then nothing; connection kept
};

struct HostileCase {
    const char *name;
    Bytes cookie;
    Bytes fault;
    Outcome outcome;
};

Bytes Prefix(const Bytes &bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

const std::vector<double> kSeven(7, 0.5);

std::vector<HostileCase> Cases() {
    const std::vector<double> many(200, 9.0);
    return {
        {"NotACookie", Cookie("HTTP/1.1 400 Bad Request"), {}, Outcome::NeverReports},
        {"WrongMajorVersion", Cookie("vrpn: ver. 08.38"), {}, Outcome::NeverReports},
        {"BadLogMode", Cookie("vrpn: ver. 07.38", '7'), {}, Outcome::NeverReports},
        {"LogModeInCookie", Cookie("vrpn: ver. 07.38", '3'), {}, Outcome::Survives},
        {"OtherMinorVersion", Cookie("vrpn: ver. 07.99"), {}, Outcome::Survives},
        {"TruncatedHeader", Cookie(), Prefix(Report(kAfter), 13), Outcome::Stalls},
        {"LengthBelowHeader", Cookie(), RawHeader(23, kDeviceSenderId, kAnalogTypeId),
         Outcome::Reconnects},
        {"LengthAboveLargestMessage", Cookie(),
         RawHeader(static_cast<std::uint32_t>(w::kMaxMessageSize + 8), kDeviceSenderId,
                   kAnalogTypeId),
         Outcome::Reconnects},
        {"ChannelCount1000", Cookie(),
         Message(kDeviceSenderId, kAnalogTypeId, AnalogPayload(1000, kSeven)), Outcome::Survives},
        {"ChannelCount200WithValues", Cookie(),
         Message(kDeviceSenderId, kAnalogTypeId, AnalogPayload(200, many)), Outcome::Survives},
        {"ChannelCountMinusOne", Cookie(),
         Message(kDeviceSenderId, kAnalogTypeId, AnalogPayload(-1, kSeven)), Outcome::Survives},
        {"ChannelCountNaN", Cookie(),
         Message(kDeviceSenderId, kAnalogTypeId,
                 AnalogPayload(std::numeric_limits<double>::quiet_NaN(), kSeven)),
         Outcome::Survives},
        {"ChannelCountLargerThanPayload", Cookie(),
         Message(kDeviceSenderId, kAnalogTypeId, AnalogPayload(10, kSeven)), Outcome::Survives},
        {"DescriptionShortPayload", Cookie(), Message(3, w::kSenderDescription, {0, 0}),
         Outcome::Reconnects},
        {"DescriptionHugeNameLength", Cookie(),
         Message(3, w::kSenderDescription, DescriptionPayload(0x7fff0000u, "iOS0")),
         Outcome::Reconnects},
        {"DescriptionNegativeId", Cookie(),
         Message(-3, w::kTypeDescription, DescriptionPayload(20, "vrpn_Analog Channel")),
         Outcome::Reconnects},
        {"UnknownSenderId", Cookie(), Message(42, kAnalogTypeId, AnalogPayload(7, kSeven)),
         Outcome::Survives},
        {"UnknownTypeId", Cookie(), Message(kDeviceSenderId, 1999, AnalogPayload(7, kSeven)),
         Outcome::Survives},
        // Types past the id table, from our device's own sender.
        {"TypeIdAtTableEnd", Cookie(),
         Message(kDeviceSenderId, w::kIdLimit, AnalogPayload(7, kSeven)), Outcome::Survives},
        {"TypeIdLargest", Cookie(),
         Message(kDeviceSenderId, std::numeric_limits<std::int32_t>::max(),
                 AnalogPayload(7, kSeven)),
         Outcome::Survives},
        {"SenderIdLargest", Cookie(),
         Message(std::numeric_limits<std::int32_t>::max(), kAnalogTypeId,
                 AnalogPayload(7, kSeven)),
         Outcome::Survives},
        {"IllegalSystemType", Cookie(), Message(0, -2000, {}), Outcome::Reconnects},
    };
}

// Keeps test names and failure messages readable.
void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class HostileServerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerTest, ClientSurvivesAndHandlerSeesOnlyGoodReports) {
    const HostileCase &c = GetParam();
    // A stall must be the end of the stream; elsewhere a good report after
    // the fault shows whether the client is still reading.
    const Bytes after = c.outcome == Outcome::Stalls ? Bytes{} : Report(kAfter);
    ScriptedServer server({ScriptStep::send(
        Concat({c.cookie, ServerDescriptions("iOS0"), Report(kBefore), c.fault, after}))});
    vrpn_Analog_Remote remote(server.address("iOS0").c_str());
    ReportLog log;
    ASSERT_EQ(remote.register_change_handler(&log, ReportLog::Handler), 0);

    switch (c.outcome) {
    case Outcome::Survives:
        EXPECT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return log.reports.size() >= 2; }));
        PumpFor(remote, milliseconds(200));  // anything more would be bad data
        ASSERT_EQ(log.reports.size(), 2u);
        EXPECT_TRUE(SameBits(Values(log.reports[0]), kBefore));
        EXPECT_TRUE(SameBits(Values(log.reports[1]), kAfter));
        EXPECT_EQ(server.connectionsAccepted(), 1u);
        break;
    case Outcome::Stalls:
        EXPECT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return !log.reports.empty(); }));
        PumpFor(remote, milliseconds(500));
        ASSERT_EQ(log.reports.size(), 1u);
        EXPECT_TRUE(SameBits(Values(log.reports[0]), kBefore));
        EXPECT_EQ(server.connectionsAccepted(), 1u);
        break;
    case Outcome::Reconnects:
    case Outcome::NeverReports:
        // The retry interval is about 2 s; a second connection shows the
        // first was dropped.
        EXPECT_TRUE(PumpUntil(remote, milliseconds(4500),
                              [&] { return server.connectionsAccepted() >= 2; }));
        PumpFor(remote, milliseconds(100));
        for (const vrpn_ANALOGCB &report : log.reports) {
            EXPECT_TRUE(SameBits(Values(report), kBefore)) << "unexpected report";
        }
        if (c.outcome == Outcome::Reconnects) {
            EXPECT_GE(log.reports.size(), 1u);
        } else {
            EXPECT_TRUE(log.reports.empty());
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileServerTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(HostileServerStreamTest, StallMidMessageDoesNotBlockAndTheMessageArrivesLater) {
    const Bytes report = Report(kAfter);
    ScriptedServer server({ScriptStep::send(Concat({Cookie(), ServerDescriptions("iOS0"),
                                                    Prefix(report, 40)})),
                           ScriptStep::pause(milliseconds(600)),
                           ScriptStep::send(Bytes(report.begin() + 40, report.end()))});
    vrpn_Analog_Remote remote(server.address("iOS0").c_str());
    ReportLog log;
    remote.register_change_handler(&log, ReportLog::Handler);
    PumpFor(remote, milliseconds(300));
    EXPECT_TRUE(log.reports.empty());
    EXPECT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return !log.reports.empty(); }));
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_TRUE(SameBits(Values(log.reports[0]), kAfter));
}

TEST(HostileServerStreamTest, ResetMidMessageMakesTheClientReconnect) {
    const Bytes report = Report(kAfter);
    ScriptedServer server({ScriptStep::send(Concat({Cookie(), ServerDescriptions("iOS0"),
                                                    Report(kBefore), Prefix(report, 50)})),
                           ScriptStep::pause(milliseconds(50)), ScriptStep::reset()});
    vrpn_Analog_Remote remote(server.address("iOS0").c_str());
    ReportLog log;
    remote.register_change_handler(&log, ReportLog::Handler);
    EXPECT_TRUE(
        PumpUntil(remote, milliseconds(4500), [&] { return server.connectionsAccepted() >= 2; }));
    EXPECT_TRUE(PumpUntil(remote, milliseconds(2000), [&] { return log.reports.size() >= 2; }));
    for (const vrpn_ANALOGCB &r : log.reports) EXPECT_TRUE(SameBits(Values(r), kBefore));
}

// AddressSanitizer holds freed memory back in quarantine, so resident size
// says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Counts without keeping anything, so the memory check sees only the client.
struct FloodCounter {
    std::size_t *count;
    bool *allGood;
    static void VRPN_CALLBACK Handler(void *userdata, const vrpn_ANALOGCB info) {
        auto *c = static_cast<FloodCounter *>(userdata);
        ++*c->count;
        *c->allGood = *c->allGood && info.num_channel == 7 &&
                      std::memcmp(info.channel, kSeven.data(), 7 * sizeof(double)) == 0;
    }
};

TEST(HostileServerStreamTest, FloodIsTakenInBoundedBitesAndLogModeKeepsNothing) {
    // A cookie asking for log mode 3: a stock client would keep every
    // message for ever; ours must neither keep them nor stall on them.
    Bytes burst;
    for (int i = 0; i < 200; ++i) {
        const Bytes r = Report(kSeven);
        burst.insert(burst.end(), r.begin(), r.end());
    }
    ScriptedServer server({ScriptStep::send(Concat({Cookie("vrpn: ver. 07.38", '3'),
                                                    ServerDescriptions("iOS0")})),
                           ScriptStep::flood(burst, milliseconds(1500))});
    vrpn_Analog_Remote remote(server.address("iOS0").c_str());
    std::size_t count = 0;
    bool allGood = true;
    FloodCounter counter{&count, &allGood};
    remote.register_change_handler(&counter, FloodCounter::Handler);
    ASSERT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return count > 0; }));
    const long residentBefore = OwnMemoryKiB("VmRSS");
    PumpFor(remote, milliseconds(1500));
    const long residentAfter = OwnMemoryKiB("VmRSS");
    EXPECT_TRUE(allGood);
    EXPECT_GT(count, 10000u);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    if (residentBefore >= 0 && !kAddressSanitizer) {
        // Tens of megabytes went through; keeping them would show.
        EXPECT_LT(residentAfter, residentBefore + 4 * 1024);
    }
}

TEST(HostileServerStreamTest, FrozenServerIsDroppedFiveSecondsAfterItsLastPong) {
    // Cookie, descriptions, one answer to a ping, then nothing: a server
    // that has answered once and then falls silent is frozen. This is the
    // one slow test of the client layer.
    ScriptedServer server({ScriptStep::send(Concat({Cookie(), ServerDescriptions("iOS0"),
                                                    Report(kBefore),
                                                    Message(kDeviceSenderId, kPongTypeId, {})}))});
    vrpn_Analog_Remote remote(server.address("iOS0").c_str());
    ReportLog log;
    remote.register_change_handler(&log, ReportLog::Handler);
    ASSERT_TRUE(PumpUntil(remote, milliseconds(2000), [&] { return !log.reports.empty(); }));
    const auto connectedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        PumpUntil(remote, milliseconds(9000), [&] { return server.connectionsAccepted() >= 2; }));
    const auto waited = std::chrono::steady_clock::now() - connectedAt;
    EXPECT_GE(waited, milliseconds(4500));
    EXPECT_LE(waited, milliseconds(7500));
    // And the client pinged with its own ids while it waited.
    EXPECT_TRUE(PumpUntil(remote, milliseconds(1000), [&] { return log.reports.size() >= 2; }));
}

TEST(HostileServerStreamTest, RefusedConnectionsAreRetriedWithoutBlocking) {
    // Outside the range connects take their ports from: the client's own
    // retries cannot take it before the server comes up.
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    const std::string address = "iOS0@127.0.0.1:" + std::to_string(port);
    vrpn_Analog_Remote remote(address.c_str());
    ReportLog log;
    remote.register_change_handler(&log, ReportLog::Handler);
    PumpFor(remote, milliseconds(300));
    EXPECT_TRUE(log.reports.empty());

    // A server that comes up later is found by the next round, about 2 s
    // after the first; the wait allows for a loaded machine but not for a
    // retry schedule ten times slower.
    AnalogTestServer late("iOS0", port);
    const auto upAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil(remote, milliseconds(8000), [&] { return late.clientCount() >= 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - upAt, milliseconds(8000));
    late.sendReport(kAfter);
    ASSERT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return !log.reports.empty(); }));
    EXPECT_TRUE(SameBits(Values(log.reports[0]), kAfter));
}

TEST(HostileServerStreamTest, UnresolvableHostGivesAnObjectThatNeverConnects) {
    vrpn_Analog_Remote remote("iOS0@no-such-host.invalid:3883");
    ReportLog log;
    EXPECT_EQ(remote.register_change_handler(&log, ReportLog::Handler), 0);
    PumpFor(remote, milliseconds(100));
    EXPECT_TRUE(log.reports.empty());
}

TEST(RemoteConstructionTest, RefusedAddressesAndConnectionsThrowInvalidArgument) {
    for (const char *address : {"iOS0", "", "@127.0.0.1", "iOS0@x-vrsh://host/prog,-a",
                                "iOS0@file:session.vrpn", "iOS0@127.0.0.1:0",
                                "iOS0@127.0.0.1:65536"}) {
        EXPECT_THROW(vrpn_Analog_Remote remote(address), std::invalid_argument) << address;
    }
    EXPECT_THROW(vrpn_Analog_Remote remote(nullptr), std::invalid_argument);
    const std::string longName(96, 'n');
    EXPECT_THROW(vrpn_Analog_Remote remote((longName + "@127.0.0.1").c_str()),
                 std::invalid_argument);
    EXPECT_THROW(
        vrpn_Analog_Remote remote("iOS0@127.0.0.1", reinterpret_cast<vrpn_Connection *>(8)),
        std::invalid_argument);
}

TEST(RemoteConstructionTest, HandlerRegistrationFollowsTheVrpnRules) {
    ScriptedServer server({});
    vrpn_Analog_Remote remote(server.address("iOS0").c_str());
    ReportLog log;
    EXPECT_EQ(remote.register_change_handler(&log, nullptr), -1);
    EXPECT_EQ(remote.register_change_handler(&log, ReportLog::Handler), 0);
    EXPECT_EQ(remote.register_change_handler(&log, ReportLog::Handler), 0);
    EXPECT_EQ(remote.unregister_change_handler(&log, ReportLog::Handler), 0);
    EXPECT_EQ(remote.unregister_change_handler(&log, ReportLog::Handler), 0);
    EXPECT_EQ(remote.unregister_change_handler(&log, ReportLog::Handler), -1);
}

}  // namespace
}  // namespace halvic::testing
