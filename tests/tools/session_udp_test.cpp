// The UDP channel of a called-back session, byte for byte against what a
// stock server sent a stock client on the connect-request path.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session.h"
#include "vector_file.h"
#include "vrpn_bytes.h"

namespace halvic::server {
namespace {

using testing::Bytes;
using testing::LoadWireVector;
using testing::WithoutTimes;

// The seven values of every captured report.
const std::vector<double> kCapturedValues = {1, 12.5, -0.25, 180, 0.0001, 0.1, 3.14159265};
constexpr std::uint16_t kCapturedServerUdpPort = 52011;

class UdpSession : public ::testing::Test {
protected:
    UdpSession() : session("Analog0") {}

    Bytes takeOutput() {
        Bytes out(session.pendingData(), session.pendingData() + session.pendingSize());
        session.consume(out.size());
        return out;
    }
    Session::Event feed(const Bytes &bytes) {
        return session.receive(bytes.data(), bytes.size(), error, note);
    }

    Session session;
    std::string error, note;
};

TEST_F(UdpSession, DescribesItsPortFirstExactlyAsAStockServer) {
    session.start();
    session.offerUdp(kCapturedServerUdpPort, "127.0.0.1");
    EXPECT_EQ(takeOutput(), LoadWireVector("03").bytes);
    ASSERT_EQ(feed(LoadWireVector("02").bytes), Session::Event::HandshakeComplete) << error;
    // The UDP description (port 52011, "127.0.0.1" padded to 16 bytes)
    // before the senders and types: all 616 bytes as captured.
    EXPECT_EQ(WithoutTimes(takeOutput()), WithoutTimes(LoadWireVector("04").bytes));
}

TEST_F(UdpSession, TakesTheStockClientsDescriptionAndPacksReportsAsItsServerDid) {
    session.start();
    session.offerUdp(kCapturedServerUdpPort, "127.0.0.1");
    takeOutput();
    // What a stock client writes after its cookie: its UDP port (51463)
    // first, then its own senders and types.
    ASSERT_EQ(feed(testing::Concat({LoadWireVector("02").bytes, LoadWireVector("05").bytes})),
              Session::Event::HandshakeComplete)
        << error;
    std::string address;
    std::uint16_t port = 0;
    ASSERT_TRUE(session.takeUdpRequest(address, port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, 51463);
    EXPECT_FALSE(session.takeUdpRequest(address, port)) << "once per description";
    takeOutput();

    session.useUdp();
    // Twenty reports in one pass: 16 fill a first datagram of 1408 bytes,
    // the last four a second one, numbered 16 to 19 on the UDP channel.
    for (int i = 0; i < 20; ++i)
        session.queueReport(kCapturedValues.data(), 7, wire::Now());
    EXPECT_EQ(session.pendingSize(), 0u) << "no report on TCP";
    const auto &datagrams = session.pendingDatagrams();
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[0].size(), 16u * 88u);
    EXPECT_EQ(WithoutTimes(datagrams[1]), WithoutTimes(LoadWireVector("12").bytes));
    // The first report of the channel, alone, is the captured one.
    EXPECT_EQ(WithoutTimes(Bytes(datagrams[0].begin(), datagrams[0].begin() + 88)),
              WithoutTimes(LoadWireVector("06").bytes));
    session.clearDatagrams(1);
    EXPECT_TRUE(session.pendingDatagrams().empty());
    EXPECT_EQ(session.reportsDropped(), 4u) << "the unsent datagram's reports";
}

// A datagram is filled up to kMaxDatagram exactly, never split before:
// eight reports of 19 channels (184 bytes each) make one of 1472 bytes.
TEST_F(UdpSession, ReportsThatFillADatagramExactlyShareIt) {
    constexpr int kChannels = 19;
    static_assert(8 * wire::EncodedSize(wire::AnalogPayloadSize(kChannels)) == kMaxDatagram);
    session.start();
    session.offerUdp(kCapturedServerUdpPort, "127.0.0.1");
    ASSERT_EQ(feed(LoadWireVector("02").bytes), Session::Event::HandshakeComplete) << error;
    session.useUdp();
    const std::vector<double> values(kChannels, 0.5);
    for (int i = 0; i < 17; ++i) session.queueReport(values.data(), kChannels, wire::Now());
    std::vector<std::size_t> sizes;
    for (const auto &datagram : session.pendingDatagrams()) sizes.push_back(datagram.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1472, 1472, 184}));
}

TEST_F(UdpSession, WithoutTheOfferItIsTcpOnlyAsOnADirectConnection) {
    session.start();
    takeOutput();
    ASSERT_EQ(feed(testing::Concat({LoadWireVector("02").bytes, LoadWireVector("05").bytes})),
              Session::Event::HandshakeComplete);
    EXPECT_EQ(WithoutTimes(takeOutput()), WithoutTimes(LoadWireVector("09").bytes));
    std::string address;
    std::uint16_t port = 0;
    EXPECT_FALSE(session.takeUdpRequest(address, port));
}

TEST_F(UdpSession, DescriptionsWithoutAPortOrAddressTextAreIgnored) {
    session.start();
    session.offerUdp(kCapturedServerUdpPort, "127.0.0.1");
    ASSERT_EQ(feed(LoadWireVector("02").bytes), Session::Event::HandshakeComplete);
    const Bytes address = {'1', '2', '7', '.', '0', '.', '0', '.', '1', 0};
    const Bytes noNul = {'1', '2', '7', '.', '0', '.', '0', '.', '1', 'x'};
    for (const Bytes &bytes : {testing::Message(0, wire::kUdpDescription, address),
                               testing::Message(-4000, wire::kUdpDescription, address),
                               testing::Message(70000, wire::kUdpDescription, address),
                               testing::Message(4000, wire::kUdpDescription, noNul)}) {
        ASSERT_EQ(feed(bytes), Session::Event::None) << error;
    }
    std::string text;
    std::uint16_t port = 0;
    EXPECT_FALSE(session.takeUdpRequest(text, port)) << text << " port " << port;
}

}  // namespace
}  // namespace halvic::server
