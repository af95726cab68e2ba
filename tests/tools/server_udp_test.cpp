// halvic-server's UDP channel against a stock-like client on the
// connect-request path: the client listens, asks for a call-back, describes
// a UDP socket of its own and reads its reports there.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_processes.h"
#include "vector_file.h"
#include "vrpn_bytes.h"

namespace halvic::testing {
namespace {

namespace wire = vrpn::wire;

const std::string kCapturedValues = "1,12.5,-0.25,180,0.0001,0.1,3.14159265";

Bytes UdpDescription(std::uint16_t port, const std::string &address) {
    Bytes out;
    wire::AppendUdpDescription(out, port, address, wire::Now(), 0);
    return out;
}

// A UDP socket of the client's, on 127.0.0.1.
struct UdpInbox {
    UdpInbox() {
        platform::SocketAddress at;
        std::string error;
        platform::ParseNumericAddress("127.0.0.1", 0, at);
        EXPECT_TRUE(socket.bindUdp(at, error)) << error;
        platform::SocketAddress bound;
        socket.localAddress(bound);
        port = bound.port();
    }
    // One datagram, or false when none came within `timeout`.
    bool receive(Bytes &datagram, std::chrono::milliseconds timeout,
                 platform::SocketAddress *from = nullptr) {
        platform::PollEntry entry;
        entry.socket = &socket;
        entry.wantRead = true;
        if (platform::Poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
        datagram.resize(2048);
        const auto result = socket.receiveFrom(datagram.data(), datagram.size(), from);
        if (result.status != platform::IoStatus::Ok) return false;
        datagram.resize(result.bytes);
        return true;
    }
    platform::Socket socket;
    std::uint16_t port = 0;
};

// The reports of one datagram, which must hold whole messages only.
std::vector<ReceivedMessage> Reports(const Bytes &datagram) {
    std::vector<ReceivedMessage> out;
    for (std::size_t at = 0; at < datagram.size();) {
        wire::Frame frame;
        if (wire::ParseFrame(datagram.data() + at, datagram.size() - at, frame) !=
                wire::FrameStatus::Complete ||
            frame.wireSize > datagram.size() - at) {
            ADD_FAILURE() << "a datagram that does not end after a whole message";
            break;
        }
        out.push_back({frame.header, Bytes(frame.payload, frame.payload + frame.payloadLength)});
        at += frame.wireSize;
    }
    return out;
}

// Asks `server` for a call-back as a stock client does and accepts it.
std::unique_ptr<RawPeer> CalledBack(const ServerProcess &server, Listener &listener) {
    SendDatagram("127.0.0.1", server.port, "127.0.0.1 " + std::to_string(listener.port) + '\0');
    platform::Socket accepted = listener.accept(5s);
    if (!accepted.valid()) return nullptr;
    return std::make_unique<RawPeer>(std::move(accepted));
}

TEST(ServerUdp, DescriptionsAndReportDatagramsAreAStockServersBytes) {
    ServerProcess server({"--name", "Analog0", "--constant", kCapturedValues, "--rate", "20"});
    ASSERT_NE(server.port, 0);
    Listener listener;
    UdpInbox inbox;
    auto peer = CalledBack(server, listener);
    ASSERT_TRUE(peer) << server.process->errors();
    Bytes cookie;
    ASSERT_TRUE(peer->readExactly(wire::kCookieSize, cookie, 2s));
    EXPECT_EQ(cookie, LoadWireVector("03").bytes);
    // As a stock client: its cookie, then its UDP port first of all.
    ASSERT_TRUE(peer->sendAll(Concat({LoadWireVector("02").bytes,
                                      UdpDescription(inbox.port, "127.0.0.1")})));

    // The 616 bytes a stock server sends on this path: its UDP port (ours
    // differs from the captured 52011), then the senders and types.
    Bytes expected = LoadWireVector("04").bytes;
    Bytes descriptions;
    ASSERT_TRUE(peer->readExactly(expected.size(), descriptions, 2s));
    const std::uint32_t serverUdpPort = wire::ReadU32(descriptions.data() + 12);
    wire::WriteU32(expected.data() + 12, serverUdpPort);
    EXPECT_EQ(WithoutTimes(descriptions), WithoutTimes(expected));

    // The first datagram of the channel is one report, as captured, and
    // comes from the port the description named.
    Bytes datagram;
    platform::SocketAddress from;
    ASSERT_TRUE(inbox.receive(datagram, 2s, &from)) << server.process->errors();
    EXPECT_EQ(WithoutTimes(datagram), WithoutTimes(LoadWireVector("06").bytes));
    EXPECT_EQ(from.port(), serverUdpPort);
    EXPECT_EQ(from.toString().rfind("127.0.0.1:", 0), 0u) << from.toString();

    // Pongs stay on TCP, and nothing else comes there.
    ASSERT_TRUE(peer->sendAll(
        Concat({Description(wire::kSenderDescription, 0, "Analog0"),
                Description(wire::kTypeDescription, 0, "vrpn_Base ping_message"), Ping(0, 0)})));
    ReceivedMessage message;
    ASSERT_TRUE(peer->readMessage(message, 2s));
    EXPECT_EQ(message.header.type, kPongTypeId);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(inbox.receive(datagram, 2s));
    EXPECT_FALSE(peer->readMessage(message, 100ms)) << "type " << message.header.type;
}

struct RouteCase {
    std::string name;
    std::vector<std::string> extraArgs;
    bool callBack;            // connect-request path; else the TCP port
    std::string udpAddress;   // what the client's UDP description names; empty: none
    bool serverOffersUdp;     // the server's own UDP description comes
    bool reportsByUdp;
};

void PrintTo(const RouteCase &c, std::ostream *out) { *out << c.name; }

class ServerUdpRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ServerUdpRoutes, ReportsGoWhereAStockServerWouldSendThem) {
    const RouteCase &c = GetParam();
    std::vector<std::string> args = {"--sequence", "--rate", "200"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    ServerProcess server(args);
    ASSERT_NE(server.port, 0);
    Listener listener;
    UdpInbox inbox;
    std::unique_ptr<RawPeer> peer =
        c.callBack ? CalledBack(server, listener) : std::make_unique<RawPeer>(server.port);
    ASSERT_TRUE(peer) << server.process->errors();
    ASSERT_TRUE(peer->handshake());
    if (!c.udpAddress.empty()) {
        ASSERT_TRUE(peer->sendAll(UdpDescription(inbox.port, c.udpAddress)));
    }

    // The server's descriptions up to its first report, or up to the end of
    // its descriptions when the reports go by UDP. A gap means the end only
    // once the UDP description has come where one is due: a slow machine
    // (qemu) may pause longer than that before it.
    bool offered = false;
    ReceivedMessage message;
    std::vector<double> tcpCounts;
    for (int i = 0; i < 11; ++i) {
        const bool allDue = !c.serverOffersUdp || offered;
        if (!peer->readMessage(message, c.reportsByUdp && allDue ? 300ms : 10s)) break;
        if (message.header.type == wire::kUdpDescription) offered = true;
        if (message.header.type == kAnalogTypeId) {
            tcpCounts.push_back(ReportValues(message).at(0));
            break;
        }
    }
    EXPECT_EQ(offered, c.serverOffersUdp);

    Bytes datagram;
    if (c.reportsByUdp) {
        ASSERT_TRUE(inbox.receive(datagram, 10s)) << server.process->errors();
        const double firstByUdp = ReportValues(Reports(datagram).at(0)).at(0);
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(inbox.receive(datagram, 2s));
            for (const auto &report : Reports(datagram))
                EXPECT_EQ(report.header.type, kAnalogTypeId);
        }
        // Only what went out before the client's UDP description arrived
        // (the newcomer's current values, a tick or two on a slow machine)
        // came over TCP: nothing there once reports go by UDP.
        while (peer->readMessage(message, 50ms)) {
            if (message.header.type == kAnalogTypeId)
                tcpCounts.push_back(ReportValues(message).at(0));
        }
        for (double count : tcpCounts) EXPECT_LT(count, firstByUdp);
    } else {
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(peer->readUntilType(kAnalogTypeId, message, 2s));
        EXPECT_FALSE(inbox.receive(datagram, 50ms)) << "a datagram on a TCP-only connection";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerUdpRoutes,
    ::testing::Values(
        RouteCase{"CalledBackDescribingUdp", {}, true, "127.0.0.1", true, true},
        // A stock server sends its description anyway; the reports stay on TCP.
        RouteCase{"CalledBackWithoutUdpDescription", {}, true, "", true, false},
        RouteCase{"TcpOnlyOption", {"--tcp-only"}, true, "127.0.0.1", false, false},
        // As with a stock server: a connection to the TCP port is TCP-only.
        RouteCase{"DirectTcpConnection", {}, false, "127.0.0.1", false, false},
        // Datagrams go only to the host that was called back.
        RouteCase{"DescriptionNamingAnotherHost", {}, true, "127.0.0.2", true, false}),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace halvic::testing
