#include "platform/socket.h"
#include "socket_calls.h"
#include "socket_test_support.h"
#include "this_process.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace halvic::platform;
using namespace halvic::platform::testing;
using halvic::testing::PeerAddress;
using halvic::testing::PickFreePort;
using Clock = std::chrono::steady_clock;

// Reads until `want` bytes arrived, the stream ends, or 2 s pass.
std::vector<std::uint8_t> ReadExactly(Socket &socket, std::size_t want, std::size_t chunk) {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buffer(chunk);
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (got.size() < want && Clock::now() < deadline) {
        IoResult r = socket.receive(buffer.data(), std::min(chunk, want - got.size()));
        if (r.status == IoStatus::Ok) {
            EXPECT_LE(r.bytes, chunk);
            got.insert(got.end(), buffer.begin(), buffer.begin() + r.bytes);
        } else if (r.status == IoStatus::WouldBlock) {
            WaitReady(socket, false, 50);
        } else {
            break;
        }
    }
    return got;
}

// The status a read reports once the peer is gone (or 2 s pass).
IoStatus StatusAfterPeerLeft(Socket &socket) {
    std::uint8_t byte;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        IoResult r = socket.receive(&byte, 1);
        if (r.status != IoStatus::WouldBlock || Clock::now() >= deadline) return r.status;
        WaitReady(socket, false, 50);
    }
}

TEST(Socket, ListenerOnPortZeroReportsItsPortAndPeersSeeEachOther) {
    Pair pair;
    ASSERT_NE(pair.port, 0);
    SocketAddress clientLocal, serverPeer, clientPeer;
    ASSERT_TRUE(pair.client.localAddress(clientLocal));
    ASSERT_TRUE(PeerAddress(pair.server, serverPeer));
    ASSERT_TRUE(PeerAddress(pair.client, clientPeer));
    EXPECT_EQ(clientPeer.port(), pair.port);
    EXPECT_EQ(serverPeer.port(), clientLocal.port());
    EXPECT_TRUE(serverPeer.sameHost(clientLocal));
    EXPECT_EQ(clientPeer.toString(), "127.0.0.1:" + std::to_string(pair.port));
}

TEST(Socket, ConnectToClosedPortFailsPromptlyAndClosesTheSocket) {
    // Outside the range connects take theirs from: this connect cannot be
    // given the port it connects to, and connect to itself.
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    Socket socket;
    std::string error;
    auto start = Clock::now();
    EXPECT_EQ(Connect(socket, Loopback4(port), error), ConnectState::Failed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(socket.valid());
}

TEST(Socket, StreamArrivesWholeThroughSmallReadsThenWouldBlock) {
    Pair pair;
    std::vector<std::uint8_t> sent(10000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::size_t offset = 0;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (offset < sent.size() && Clock::now() < deadline) {
        IoResult r = pair.client.send(sent.data() + offset, sent.size() - offset);
        ASSERT_NE(r.status, IoStatus::Error);
        if (r.status == IoStatus::Ok) offset += r.bytes;
    }
    EXPECT_EQ(ReadExactly(pair.server, sent.size(), 7), sent);
    std::uint8_t byte;
    EXPECT_EQ(pair.server.receive(&byte, 1).status, IoStatus::WouldBlock);
}

TEST(Socket, PeerEndingTheStreamIsReportedByHowItEnded) {
    struct Case {
        const char *name;
        bool reset;
        IoStatus expected;
    };
    for (const Case &c : {Case{"orderly close", false, IoStatus::Closed},
                          Case{"reset", true, IoStatus::Error}}) {
        SCOPED_TRACE(c.name);
        Pair pair;
        // Data already received before the end must still be readable.
        ASSERT_EQ(pair.server.send("abc", 3).status, IoStatus::Ok);
        EXPECT_EQ(ReadExactly(pair.client, 3, 3).size(), 3u);
        if (c.reset)
            pair.server.abort();
        else
            pair.server.close();
        EXPECT_FALSE(pair.server.valid());
        EXPECT_EQ(StatusAfterPeerLeft(pair.client), c.expected);
    }
}

TEST(Socket, PollReportsTimeoutDataAndHangUp) {
    Pair pair;
    PollEntry entries[2];
    entries[0].socket = &pair.client;
    entries[0].wantRead = true;
    entries[1].socket = &pair.server;
    entries[1].wantRead = true;
    EXPECT_EQ(Poll(entries, 2, 0), 0);
    EXPECT_EQ(Poll(entries, 2, 20), 0);

    ASSERT_EQ(pair.client.send("x", 1).status, IoStatus::Ok);
    EXPECT_EQ(Poll(entries, 2, 2000), 1);
    EXPECT_FALSE(entries[0].readable);
    EXPECT_TRUE(entries[1].readable);
    EXPECT_EQ(ReadExactly(pair.server, 1, 1).size(), 1u);  // unread data would make close a reset

    // A hang-up wakes a reader so that its next read reports the end.
    pair.server.close();
    entries[1].socket = nullptr;
    EXPECT_EQ(Poll(entries, 2, 2000), 1);
    EXPECT_TRUE(entries[0].readable);
    EXPECT_EQ(StatusAfterPeerLeft(pair.client), IoStatus::Closed);

    // Writable sockets are reported for writers.
    entries[0].wantRead = false;
    entries[0].wantWrite = true;
    Pair other;
    entries[0].socket = &other.client;
    EXPECT_EQ(Poll(entries, 1, 2000), 1);
    EXPECT_TRUE(entries[0].writable);
}

TEST(Socket, RestartedListenerBindsItsPortWhileOldConnectionIsInTimeWait) {
    // Chosen outside the range connects take theirs from, from a block this
    // process holds, so that no connect and no other test of ours takes it
    // while no socket holds it: only the old connection can stand in the new
    // listener's way.
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    {
        Pair pair(Loopback4(port));
        ASSERT_EQ(pair.port, port);
        // The server closes first, so its end (on the listening port) is
        // the one left in TIME_WAIT.
        pair.server.close();
        EXPECT_EQ(StatusAfterPeerLeft(pair.client), IoStatus::Closed);
        pair.client.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Socket listener;
    std::string error;
    ASSERT_TRUE(listener.listen(Loopback4(port), 4, error)) << error;
    Socket client;
    EXPECT_EQ(Connect(client, Loopback4(port), error), ConnectState::Connected) << error;
    EXPECT_TRUE(AcceptOne(listener).valid());
}

TEST(Socket, IPv6LoopbackWorksBesideIPv4OnTheSamePort) {
    SocketAddress v6;
    ASSERT_TRUE(ParseNumericAddress("::1", 0, v6));
    Socket probe;
    std::string error;
    if (!probe.listen(v6, 1, error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
    probe.close();

    Pair pair6(v6);
    ASSERT_NE(pair6.port, 0);
    SocketAddress peer;
    ASSERT_TRUE(PeerAddress(pair6.client, peer));
    EXPECT_TRUE(peer.isIPv6());
    EXPECT_EQ(peer.toString(), "[::1]:" + std::to_string(pair6.port));
    ASSERT_EQ(pair6.client.send("six", 3).status, IoStatus::Ok);
    EXPECT_EQ(ReadExactly(pair6.server, 3, 3), (std::vector<std::uint8_t>{'s', 'i', 'x'}));

    Socket listener4;
    EXPECT_TRUE(listener4.listen(Loopback4(pair6.port), 1, error)) << error;
}

TEST(Socket, ResolveHostPutsIPv4First) {
    std::vector<SocketAddress> found;
    std::string error;
    ASSERT_TRUE(ResolveHost("localhost", 3883, found, error)) << error;
    ASSERT_FALSE(found.empty());
    EXPECT_FALSE(found.front().isIPv6()) << found.front().toString();
    bool seenV6 = false;
    for (const SocketAddress &a : found) {
        EXPECT_EQ(a.port(), 3883);
        if (a.isIPv6()) seenV6 = true;
        else EXPECT_FALSE(seenV6) << "IPv4 " << a.toString() << " after IPv6";
    }
    ASSERT_TRUE(ResolveHost("::1", 7, found, error)) << error;
    EXPECT_EQ(found.front().toString(), "[::1]:7");
    EXPECT_FALSE(ResolveHost("", 7, found, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(found.empty());
}

TEST(Socket, NumericAddressesParseWithoutLookup) {
    struct Case {
        const char *text;
        bool ok;
        const char *shown;
    };
    for (const Case &c : {Case{"127.0.0.1", true, "127.0.0.1:3883"},
                          Case{"::1", true, "[::1]:3883"},
                          Case{"::ffff:127.0.0.1", true, "[::ffff:127.0.0.1]:3883"},
                          Case{"localhost", false, ""}, Case{"", false, ""},
                          Case{"127.0.0.1:80", false, ""}, Case{"[::1]", false, ""},
                          Case{"256.0.0.1", false, ""}}) {
        SocketAddress address;
        EXPECT_EQ(ParseNumericAddress(c.text, 3883, address), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(address.toString(), c.shown);
        else EXPECT_TRUE(address.empty()) << c.text;
    }
}

TEST(Socket, SameHostIgnoresPortsAndMappedSpelling) {
    SocketAddress a, b, mapped, other, six;
    ASSERT_TRUE(ParseNumericAddress("127.0.0.1", 1, a));
    ASSERT_TRUE(ParseNumericAddress("127.0.0.1", 2, b));
    ASSERT_TRUE(ParseNumericAddress("::ffff:127.0.0.1", 3, mapped));
    ASSERT_TRUE(ParseNumericAddress("127.0.0.2", 1, other));
    ASSERT_TRUE(ParseNumericAddress("::1", 1, six));
    EXPECT_TRUE(a.sameHost(b));
    EXPECT_TRUE(a.sameHost(mapped));
    EXPECT_TRUE(mapped.sameHost(a));
    EXPECT_FALSE(a.sameHost(other));
    EXPECT_FALSE(a.sameHost(six));
    EXPECT_FALSE(a.sameHost(SocketAddress{}));
}

TEST(Socket, WithoutIPv4MappingGivesTheIPv4AddressAndLeavesOthersAlone) {
    SocketAddress mapped;
    ASSERT_TRUE(ParseNumericAddress("::ffff:127.0.0.2", 4000, mapped));
    const SocketAddress v4 = WithoutIPv4Mapping(mapped);
    EXPECT_FALSE(v4.isIPv6());
    EXPECT_EQ(v4.toString(), "127.0.0.2:4000");
    // Only the mapped prefix: the IPv4-compatible and NAT64 forms are IPv6
    // addresses of their own.
    for (const char *text : {"127.0.0.1", "::1", "::127.0.0.1", "64:ff9b::7f00:1"}) {
        SocketAddress address;
        ASSERT_TRUE(ParseNumericAddress(text, 4000, address)) << text;
        const SocketAddress same = WithoutIPv4Mapping(address);
        EXPECT_EQ(same.length, address.length) << text;
        EXPECT_EQ(std::memcmp(same.storage, address.storage, address.length), 0) << text;
    }
    EXPECT_TRUE(WithoutIPv4Mapping(SocketAddress{}).empty());
}

TEST(Socket, UdpDatagramsCarryTheirSource) {
    Socket receiver, sender;
    std::string error;
    ASSERT_TRUE(receiver.bindUdp(Loopback4(), error)) << error;
    ASSERT_TRUE(sender.bindUdp(Loopback4(), error)) << error;
    SocketAddress to, from, senderAddress;
    ASSERT_TRUE(receiver.localAddress(to));
    ASSERT_TRUE(sender.localAddress(senderAddress));
    char buffer[64];
    EXPECT_EQ(receiver.receiveFrom(buffer, sizeof buffer, &from).status, IoStatus::WouldBlock);
    ASSERT_EQ(sender.sendTo("datagram", 8, to).status, IoStatus::Ok);
    ASSERT_TRUE(WaitReady(receiver, false));
    IoResult r = receiver.receiveFrom(buffer, sizeof buffer, &from);
    ASSERT_EQ(r.status, IoStatus::Ok);
    EXPECT_EQ(std::string(buffer, r.bytes), "datagram");
    EXPECT_EQ(from.toString(), senderAddress.toString());
}

TEST(Socket, ClosedOrEmptySocketsReportErrorsInsteadOfCrashing) {
    Socket none;
    char byte = 0;
    std::string error;
    EXPECT_EQ(none.send(&byte, 1).status, IoStatus::Error);
    EXPECT_EQ(none.receive(&byte, 1).status, IoStatus::Error);
    EXPECT_EQ(none.checkConnect(error), ConnectState::Failed);
    EXPECT_FALSE(none.accept(nullptr).valid());
    EXPECT_EQ(none.startConnect(SocketAddress{}, error), ConnectState::Failed);
    EXPECT_FALSE(none.listen(SocketAddress{}, 1, error));
    none.abort();
}

}  // namespace
