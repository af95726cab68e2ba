// halvic-server's session with one client, on bytes: the handshake, pings,
// framing faults, and what a reader that falls behind is sent.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "server_core_helpers.h"
#include "session.h"
#include "vrpn_bytes.h"
#include "wire.h"

namespace halvic::server {

namespace {

using halvic::testing::Bytes;
using halvic::testing::Description;
using halvic::testing::Ping;
using test::Bits;

class SessionTest : public ::testing::Test {
protected:
    SessionTest() : session("iOS0") {}

    Session::Event feed(const Bytes &bytes) {
        error.clear();
        return session.receive(bytes.data(), bytes.size(), error, note);
    }
    Bytes takeOutput() {
        Bytes out(session.pendingData(), session.pendingData() + session.pendingSize());
        session.consume(out.size());
        return out;
    }
    // The messages in `bytes` (after an optional cookie).
    static std::vector<wire::Frame> Frames(const Bytes &bytes, std::size_t from = 0) {
        std::vector<wire::Frame> frames;
        while (from < bytes.size()) {
            wire::Frame frame;
            EXPECT_EQ(wire::ParseFrame(bytes.data() + from, bytes.size() - from, frame),
                      wire::FrameStatus::Complete);
            if (frame.wireSize == 0) break;
            frames.push_back(frame);
            from += frame.wireSize;
        }
        return frames;
    }
    void connect() {
        session.start();
        takeOutput();
        ASSERT_EQ(feed(testing::Cookie()), Session::Event::HandshakeComplete) << error;
        takeOutput();
    }

    Session session;
    std::string error, note;
};

TEST_F(SessionTest, CookieFirstThenDescriptionsOnceTheClientCookieIsGood) {
    session.start();
    const Bytes first = takeOutput();
    EXPECT_EQ(first, testing::Cookie());
    // Half a cookie: nothing happens yet, nothing is lost.
    const Bytes cookie = testing::Cookie();
    EXPECT_EQ(feed(Bytes(cookie.begin(), cookie.begin() + 5)), Session::Event::None);
    EXPECT_FALSE(session.ready());
    EXPECT_EQ(feed(Bytes(cookie.begin() + 5, cookie.end())), Session::Event::HandshakeComplete);
    EXPECT_TRUE(session.ready());
    const Bytes out = takeOutput();  // the frames point into it
    const auto frames = Frames(out);
    ASSERT_EQ(frames.size(), 10u);
    std::string_view name;
    ASSERT_TRUE(wire::DecodeDescription(frames[1].payload, frames[1].payloadLength, name));
    EXPECT_EQ(frames[1].header.type, wire::kSenderDescription);
    EXPECT_EQ(frames[1].header.sender, kDeviceSenderId);
    EXPECT_EQ(name, "iOS0");
    ASSERT_TRUE(wire::DecodeDescription(frames[4 + 2].payload, frames[6].payloadLength, name));
    EXPECT_EQ(frames[6].header.sender, kAnalogTypeId);
    EXPECT_EQ(name, wire::kAnalogChannelType);
}

TEST_F(SessionTest, RefusesBadCookiesAcceptsOtherMinorVersions) {
    struct Case {
        Bytes cookie;
        Session::Event expected;
    };
    const std::vector<Case> cases = {
        {testing::Cookie("vrpn: ver. 08.38"), Session::Event::Failed},
        {testing::Cookie("vrpn: ver. 07.38", '7'), Session::Event::Failed},
        {Bytes(24, 'x'), Session::Event::Failed},
        {testing::Cookie("vrpn: ver. 07.99"), Session::Event::HandshakeComplete},
        {testing::Cookie("vrpn: ver. 07.38", '3'), Session::Event::HandshakeComplete},
    };
    for (const auto &c : cases) {
        Session fresh("iOS0");
        fresh.start();
        std::string why, aside;
        EXPECT_EQ(fresh.receive(c.cookie.data(), c.cookie.size(), why, aside), c.expected)
            << std::string(c.cookie.begin(), c.cookie.begin() + 19);
    }
}

TEST_F(SessionTest, AnswersPingsForTheDeviceInTheClientsOwnNumbering) {
    connect();
    // The client numbers the device 5 and the ping type 9 (any ids will do).
    ASSERT_EQ(feed(testing::Concat({Description(wire::kSenderDescription, 5, "iOS0"),
                                    Description(wire::kSenderDescription, 6, "Other"),
                                    Description(wire::kTypeDescription, 9,
                                                "vrpn_Base ping_message"),
                                    Ping(5, 9), Ping(6, 9), Ping(5, 8), Ping(1999, 9)})),
              Session::Event::None)
        << error;
    const Bytes out = takeOutput();
    const auto frames = Frames(out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.sender, kDeviceSenderId);
    EXPECT_EQ(frames[0].header.type, kPongTypeId);
    EXPECT_EQ(frames[0].payloadLength, 0u);
    EXPECT_EQ(session.pingsAnswered(), 1u);

    // After a disconnect message the client's names are forgotten.
    ASSERT_EQ(feed(testing::Concat({testing::Message(0, wire::kDisconnect, {}), Ping(5, 9)})),
              Session::Event::None);
    EXPECT_EQ(session.pendingSize(), 0u);
}

TEST_F(SessionTest, IgnoresLogAndUdpDescriptions) {
    connect();
    Bytes log = {0, 0, 0, 8, 0, 0, 0, 0};
    for (char c : std::string("/tmp/x\0\0", 8)) log.push_back(static_cast<std::uint8_t>(c));
    Bytes udp;
    for (char c : std::string("10.9.8.7\0", 9)) udp.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(feed(testing::Concat({testing::Message(3, wire::kLogDescription, log),
                                    testing::Message(4000, wire::kUdpDescription, udp),
                                    testing::Message(0, -77, {})})),
              Session::Event::None)
        << error;
    EXPECT_EQ(session.pendingSize(), 0u);
    EXPECT_TRUE(session.ready());
}

TEST_F(SessionTest, DropsClientsThatBreakTheFraming) {
    const std::vector<Bytes> faults = {
        testing::RawHeader(10, 0, 0),                            // length below the header
        testing::RawHeader(24 + 70000, 0, 0),                    // too long
        testing::Message(0, -2000, {}),                          // illegal type
        testing::Message(-1, wire::kSenderDescription, testing::DescriptionPayload(5, "iOS0")),
        testing::Message(2000, wire::kTypeDescription, testing::DescriptionPayload(5, "iOS0")),
        testing::Message(0, wire::kTypeDescription, testing::DescriptionPayload(0x7fff0000, "x")),
        testing::Message(0, wire::kSenderDescription, {0, 0}),  // short payload
    };
    for (const auto &fault : faults) {
        Session fresh("iOS0");
        fresh.start();
        std::string why, aside;
        const Bytes cookie = testing::Cookie();
        ASSERT_EQ(fresh.receive(cookie.data(), cookie.size(), why, aside),
                  Session::Event::HandshakeComplete);
        EXPECT_EQ(fresh.receive(fault.data(), fault.size(), why, aside), Session::Event::Failed);
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(SessionTest, ReportsOnlyOnceReady) {
    const double values[2] = {1.5, -0.0};
    session.start();
    takeOutput();
    session.queueReport(values, 2, {});
    EXPECT_EQ(session.pendingSize(), 0u) << "a report before the handshake";
    connect();
    session.queueReport(values, 2, {7, 8});
    const Bytes out = takeOutput();
    const auto frames = Frames(out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.sender, kDeviceSenderId);
    EXPECT_EQ(frames[0].header.type, kAnalogTypeId);
    EXPECT_EQ(frames[0].header.seconds, 7u);
    int count = 0;
    double channels[wire::kMaxChannels];
    ASSERT_TRUE(wire::DecodeAnalogReport(frames[0].payload, frames[0].payloadLength, count,
                                         channels));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Bits(channels[1]), Bits(-0.0));
}

// The coalescing bound in bytes as --help gives it ("once N KiB wait").
std::size_t DocumentedCoalesceBound() {
    const std::string text = UsageText();
    const std::size_t unit = text.find(" KiB wait for it");
    EXPECT_NE(unit, std::string::npos) << text;
    if (unit == std::string::npos) return 0;
    std::size_t start = unit;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    return std::stoul(text.substr(start, unit - start)) * 1024;
}

// A reader that falls behind: the report being sent goes out whole, pongs
// keep their place, and of the queued reports only the newest survives.
TEST_F(SessionTest, ABacklogOfReportsGivesWayToTheNewest) {
    connect();
    const Bytes pingSetup = testing::Concat({Description(wire::kSenderDescription, 0, "iOS0"),
                                             Description(wire::kTypeDescription, 0,
                                                         "vrpn_Base ping_message")});
    ASSERT_EQ(feed(pingSetup), Session::Event::None) << error;
    double wide[wire::kMaxChannels] = {};
    wide[0] = 1;
    session.queueReport(wide, wire::kMaxChannels, {});
    // The first report is partly on its way: its remaining bytes must follow.
    const std::size_t reportSize = session.pendingSize();
    session.consume(100);
    ASSERT_EQ(feed(Ping(0, 0)), Session::Event::None) << error;  // a pong amid the reports

    // Coalescing begins past the bound --help states, and holds the queue to it.
    const std::size_t bound = DocumentedCoalesceBound();
    double n = 2;
    std::size_t mostPending = 0, firstDropAt = 0;
    for (; n < 500; ++n) {
        wide[0] = n;
        const std::size_t before = session.pendingSize();
        session.queueReport(wide, wire::kMaxChannels, {});
        if (firstDropAt == 0 && session.reportsDropped() > 0) {
            firstDropAt = before + reportSize;
            // Right after coalescing, the one whole report queued is the newest.
            const Bytes queued(session.pendingData(), session.pendingData() + session.pendingSize());
            std::vector<double> whole;
            for (const auto &frame : Frames(queued, reportSize - 100)) {
                int count = 0;
                double channels[wire::kMaxChannels];
                if (frame.header.type == kAnalogTypeId &&
                    wire::DecodeAnalogReport(frame.payload, frame.payloadLength, count, channels))
                    whole.push_back(channels[0]);
            }
            EXPECT_EQ(whole, std::vector<double>{n}) << "not just the newest report kept";
        }
        mostPending = std::max(mostPending, session.pendingSize());
    }
    EXPECT_LE(mostPending, bound + reportSize);
    EXPECT_GT(firstDropAt, bound) << "reports dropped before the bound was reached";
    EXPECT_GT(session.reportsDropped(), 400u);

    const Bytes rest = takeOutput();
    ASSERT_GE(rest.size(), reportSize - 100);
    const auto frames = Frames(rest, reportSize - 100);
    std::vector<double> reportCounts;
    int pongs = 0;
    for (const auto &frame : frames) {
        if (frame.header.type == kPongTypeId) ++pongs;
        if (frame.header.type != kAnalogTypeId) continue;
        int count = 0;
        double channels[wire::kMaxChannels];
        ASSERT_TRUE(
            wire::DecodeAnalogReport(frame.payload, frame.payloadLength, count, channels));
        reportCounts.push_back(channels[0]);
    }
    EXPECT_EQ(pongs, 1);
    ASSERT_FALSE(reportCounts.empty());
    EXPECT_EQ(reportCounts.back(), n - 1) << "the newest report is kept";
    EXPECT_EQ(reportCounts.size() + session.reportsDropped(), 498u) << "no report twice";
    EXPECT_TRUE(std::is_sorted(reportCounts.begin(), reportCounts.end()));
}

// What cannot be coalesced still has a bound: pongs for a client that pings
// without reading.
TEST_F(SessionTest, PongsForAClientThatNeverReadsReachTheLimit) {
    connect();
    ASSERT_EQ(feed(testing::Concat({Description(wire::kSenderDescription, 0, "iOS0"),
                                    Description(wire::kTypeDescription, 0,
                                                "vrpn_Base ping_message")})),
              Session::Event::None);
    // One ping at a time: the limit is told by the very pong that passes it.
    const Bytes ping = Ping(0, 0);
    std::size_t before = 0;
    for (int i = 0; i < 100000 && !session.overQueueLimit(); ++i) {
        before = session.pendingSize();
        ASSERT_EQ(feed(ping), Session::Event::None) << error;
    }
    ASSERT_TRUE(session.overQueueLimit()) << session.pendingSize() << " bytes queued";
    EXPECT_LE(before, kMaxQueuedBytes);
    EXPECT_GT(session.pendingSize(), kMaxQueuedBytes);
}

}  // namespace
}  // namespace halvic::server
