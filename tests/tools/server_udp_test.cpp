// halvic-server's UDP channel against a stock-like client on the
// connect-request path: the client listens, asks for a call-back, describes
// a UDP socket of its own and reads its reports there.
#include <algorithm>
#include <chrono>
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

    // The channel opens with the senders and types, the very messages the
    // TCP stream carried after its UDP description: a stock client reads
    // its UDP socket first, and drops a report from a sender it has not
    // heard of. Then the first report's datagram is one report, as
    // captured. Both come from the port the description named.
    Bytes datagram;
    platform::SocketAddress from;
    ASSERT_TRUE(inbox.receive(datagram, 2s, &from)) << server.process->errors();
    wire::Frame udpDescription;
    ASSERT_EQ(wire::ParseFrame(descriptions.data(), descriptions.size(), udpDescription),
              wire::FrameStatus::Complete);
    EXPECT_EQ(datagram, Bytes(descriptions.begin() + static_cast<std::ptrdiff_t>(
                                                        udpDescription.wireSize),
                              descriptions.end()));
    EXPECT_EQ(from.port(), serverUdpPort);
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
        // The senders and types come first (ServerUdp above), then reports.
        ASSERT_TRUE(inbox.receive(datagram, 10s)) << server.process->errors();
        ASSERT_EQ(wire::ReadU32(datagram.data() + 16),
                  static_cast<std::uint32_t>(wire::kSenderDescription));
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


// Where a called-back client's UDP description is followed: only to a port
// a VRPN client could have asked for in good faith. Anything else would let
// a stranger aim the server's reports, unasked-for and without end, at the
// server itself or at someone else's socket.
enum class Named {
    Inbox,                   // the client's own UDP socket
    ServerPort,              // the server's TCP and connect-request port
    OwnChannelPort,          // the port of this connection's own UDP channel
    OtherChannelPort,        // another connection's UDP channel
    OtherConnectionsTarget,  // where another connection's reports already go
    Port1000,
};

struct TargetCase {
    std::string name;
    std::string host;     // what the description names
    Named port;
    std::string refusal;  // the reason the server's line gives; empty: followed
};

void PrintTo(const TargetCase &c, std::ostream *out) { *out << c.name; }

// Any text, as a hostile peer may send it (UdpDescription takes dotted IPv4
// only).
Bytes UdpDescriptionNaming(std::uint16_t port, const std::string &host) {
    Bytes text(host.begin(), host.end());
    text.push_back(0);
    return Message(port, wire::kUdpDescription, text);
}

// The next datagram that carries a report, with its source.
bool ReceiveReports(UdpInbox &inbox, std::chrono::milliseconds timeout,
                    platform::SocketAddress *from = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes datagram;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!inbox.receive(datagram, std::max(left, 1ms), from)) return false;
        for (const auto &message : Reports(datagram))
            if (message.header.type == kAnalogTypeId) return true;
    }
    return false;
}

// A called-back connection up to the server's descriptions; `channelPort`
// gets the port of the UDP channel the server offered.
std::unique_ptr<RawPeer> CalledBackAndOffered(const ServerProcess &server, Listener &listener,
                                              std::uint16_t &channelPort) {
    auto peer = CalledBack(server, listener);
    if (!peer || !peer->handshake()) return nullptr;
    ReceivedMessage message;
    while (peer->readMessage(message, 5s)) {
        if (message.header.type == wire::kUdpDescription) {
            channelPort = static_cast<std::uint16_t>(message.header.sender);
            return peer;
        }
    }
    return nullptr;
}

class ServerUdpTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ServerUdpTargets, FollowOnlyADescriptionAClientCouldHaveSentInGoodFaith) {
    const TargetCase &c = GetParam();
    ServerProcess server({"--name", "Analog0", "--sequence", "--rate", "200"});
    ASSERT_NE(server.port, 0);

    // Another client, served by UDP all along.
    Listener otherListener;
    UdpInbox otherInbox;
    std::uint16_t otherChannel = 0;
    auto other = CalledBackAndOffered(server, otherListener, otherChannel);
    ASSERT_TRUE(other) << server.process->errors();
    ASSERT_TRUE(other->sendAll(UdpDescription(otherInbox.port, "127.0.0.1")));
    ASSERT_TRUE(ReceiveReports(otherInbox, 5s)) << server.process->errors();

    Listener listener;
    UdpInbox inbox;
    std::uint16_t channel = 0;
    auto peer = CalledBackAndOffered(server, listener, channel);
    ASSERT_TRUE(peer) << server.process->errors();
    const std::uint16_t port = [&]() -> std::uint16_t {
        switch (c.port) {
        case Named::Inbox: return inbox.port;
        case Named::ServerPort: return server.port;
        case Named::OwnChannelPort: return channel;
        case Named::OtherChannelPort: return otherChannel;
        case Named::OtherConnectionsTarget: return otherInbox.port;
        case Named::Port1000: return 1000;
        }
        return 0;
    }();
    // The description, then a ping: what comes on TCP after the pong was
    // queued after the description was judged.
    ASSERT_TRUE(peer->sendAll(
        Concat({UdpDescriptionNaming(port, c.host), Description(wire::kSenderDescription, 0, "Analog0"),
                Description(wire::kTypeDescription, 0, "vrpn_Base ping_message"), Ping(0, 0)})));
    ReceivedMessage message;
    ASSERT_TRUE(peer->readUntilType(kPongTypeId, message, 5s)) << server.process->errors();

    if (c.refusal.empty()) {
        platform::SocketAddress from;
        ASSERT_TRUE(ReceiveReports(inbox, 5s, &from)) << server.process->errors();
        EXPECT_EQ(from.toString(), "127.0.0.1:" + std::to_string(channel));
        while (peer->readMessage(message, 300ms))
            EXPECT_NE(message.header.type, kAnalogTypeId) << "a report on TCP as well";
    } else {
        // Said, and the client is served over TCP as if it had described
        // nothing.
        EXPECT_TRUE(server.process->waitForErrors(c.refusal + "; not followed, reports stay on TCP",
                                                  5s))
            << server.process->errors();
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(peer->readUntilType(kAnalogTypeId, message, 5s)) << "report " << i;
        EXPECT_FALSE(ReceiveReports(inbox, 100ms)) << "a datagram to an unfollowed description";
    }
    // The other client's socket gets its own channel's datagrams, and only
    // those.
    platform::SocketAddress from;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ReceiveReports(otherInbox, 5s, &from));
        EXPECT_EQ(from.port(), otherChannel) << from.toString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerUdpTargets,
    ::testing::Values(
        TargetCase{"ItsOwnSocket", "127.0.0.1", Named::Inbox, ""},
        // Not how a stock client spells its address, but the same host.
        TargetCase{"ItsOwnSocketIPv4Mapped", "::ffff:127.0.0.1", Named::Inbox, ""},
        TargetCase{"TheServersPort", "127.0.0.1", Named::ServerPort, "a port of this server's own"},
        TargetCase{"ItsOwnChannel", "127.0.0.1", Named::OwnChannelPort,
                   "a port of this server's own"},
        TargetCase{"AnotherConnectionsChannel", "127.0.0.1", Named::OtherChannelPort,
                   "a port of this server's own"},
        TargetCase{"AnotherConnectionsTarget", "127.0.0.1", Named::OtherConnectionsTarget,
                   "where another connection's reports already go"},
        TargetCase{"AnotherHost", "127.0.0.2", Named::Inbox, "not the address it connects from"},
        TargetCase{"AnotherHostIPv4Mapped", "::ffff:127.0.0.2", Named::Inbox,
                   "not the address it connects from"},
        TargetCase{"IPv6", "::1", Named::Inbox, "not the address it connects from"},
        TargetCase{"APortBelow1024", "127.0.0.1", Named::Port1000, "a port below 1024"}),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace halvic::testing
