// The test servers must speak exactly what real VRPN peers speak, or every
// test built on them proves nothing.
#include "analog_test_server.h"
#include "scripted_server.h"
#include "socket_test_support.h"
#include "tcp_relay.h"
#include "this_process.h"
#include "vector_file.h"
#include "vrpn_bytes.h"
#include "wire.h"

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace halvic::testing;
using namespace halvic::platform;
using namespace halvic::platform::testing;
namespace wire = halvic::vrpn::wire;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A bare TCP client with bounded reads.
struct RawClient {
    Socket socket;
    explicit RawClient(std::uint16_t port) {
        std::string error;
        EXPECT_EQ(Connect(socket, Loopback4(port), error), ConnectState::Connected) << error;
    }
    explicit RawClient(Socket accepted) : socket(std::move(accepted)) {}
    void send(const Bytes &bytes, std::chrono::milliseconds limit = 2000ms) {
        std::size_t done = 0;
        auto deadline = Clock::now() + limit;
        while (done < bytes.size() && Clock::now() < deadline) {
            IoResult r = socket.send(bytes.data() + done, bytes.size() - done);
            ASSERT_NE(r.status, IoStatus::Error);
            if (r.status == IoStatus::Ok) done += r.bytes;
            else WaitReady(socket, true, 20);
        }
    }
    Bytes read(std::size_t want, std::chrono::milliseconds limit = 2000ms) {
        Bytes got;
        std::uint8_t buffer[4096];
        auto deadline = Clock::now() + limit;
        while (got.size() < want && Clock::now() < deadline) {
            IoResult r = socket.receive(buffer, std::min(sizeof buffer, want - got.size()));
            if (r.status == IoStatus::Ok) got.insert(got.end(), buffer, buffer + r.bytes);
            else if (r.status == IoStatus::WouldBlock) WaitReady(socket, false, 20);
            else break;
        }
        return got;
    }
    // How the stream ended, once it has (WouldBlock if it did not in 2 s).
    IoStatus end() {
        std::uint8_t buffer[4096];
        auto deadline = Clock::now() + 2s;
        for (;;) {
            IoResult r = socket.receive(buffer, sizeof buffer);
            if (r.status == IoStatus::Ok) continue;
            if (r.status != IoStatus::WouldBlock || Clock::now() >= deadline) return r.status;
            WaitReady(socket, false, 20);
        }
    }
};

TEST(AnalogTestServer, SpeaksLikeAStockServerOverDirectTcp) {
    AnalogTestServer server("Analog0");
    EXPECT_EQ(server.address(), "Analog0@127.0.0.1:" + std::to_string(server.port()));
    RawClient client(server.port());
    const Bytes cookie = LoadWireVector("03").bytes;
    const Bytes descriptions = LoadWireVector("09").bytes;
    EXPECT_EQ(client.read(cookie.size()), cookie);  // sent without waiting for ours
    EXPECT_EQ(server.clientCount(), 0u);

    // Our cookie completes the handshake and brings the descriptions; then
    // a real client's descriptions and ping get the pong a stock server sends.
    client.send(LoadWireVector("02").bytes);
    ASSERT_TRUE(server.waitForClients(1, 2000ms));
    EXPECT_EQ(WithoutTimesAndSequence(client.read(descriptions.size())),
              WithoutTimesAndSequence(descriptions));
    client.send(LoadWireVector("11").bytes);
    client.send(LoadWireVector("07").bytes);
    const Bytes pong = LoadWireVector("08").bytes;
    EXPECT_EQ(WithoutTimesAndSequence(client.read(pong.size())), WithoutTimesAndSequence(pong));
    EXPECT_EQ(server.pongsSent(), 1u);

    const Bytes report = LoadWireVector("10").bytes;
    server.sendReport({1, 12.5, -0.25, 180, 0.0001, 0.1, 3.14159265});
    EXPECT_EQ(WithoutTimesAndSequence(client.read(report.size())), WithoutTimesAndSequence(report));
}

TEST(AnalogTestServer, RefusesAForeignCookieAndSendsReportsOnlyAfterTheHandshake) {
    AnalogTestServer server;
    RawClient early(server.port());
    RawClient foreign(server.port());
    early.read(24);
    foreign.send(Cookie("vrpn: ver. 08.38"));
    EXPECT_EQ(foreign.end(), IoStatus::Closed);

    server.sendReport({1, 2});  // nobody has finished the handshake yet
    early.send(Cookie("vrpn: ver. 07.99"));  // minor versions may differ
    ASSERT_TRUE(server.waitForClients(1, 2000ms));
    early.read(ServerDescriptions().size());
    server.sendReport(7.0, {3});  // the count travels as given
    EXPECT_EQ(WithoutTimesAndSequence(early.read(24 + 16)),
              WithoutTimesAndSequence(Message(1, 4, AnalogPayload(7.0, {3}))));
    EXPECT_EQ(server.clientCount(), 1u);
}

TEST(AnalogTestServer, ReportsBeyondTheSocketBuffersArriveWholeAndInOrder) {
    AnalogTestServer server;
    RawClient client(server.port());
    client.send(Cookie());
    ASSERT_TRUE(server.waitForClients(1, 2000ms));
    // Megabytes in flight, so the server's writes come up short and it must
    // keep the rest queued per client.
    const int reports = 3000;
    const std::size_t reportSize = wire::EncodedSize(wire::AnalogPayloadSize(128));
    const std::size_t total = 24 + ServerDescriptions().size() + reports * reportSize;
    Bytes got;
    std::thread reader([&] { got = client.read(total, 10000ms); });
    std::vector<double> channels(128, 0.5);
    for (int i = 0; i < reports; ++i) {
        channels[0] = i;
        server.sendReport(channels);
    }
    reader.join();
    ASSERT_EQ(got.size(), total);
    for (int i = 0; i < reports; ++i) {
        const std::uint8_t *report = got.data() + 24 + ServerDescriptions().size() + i * reportSize;
        ASSERT_EQ(wire::ReadF64(report + 24 + 8), i) << "report " << i;
    }

    server.dropClients();
    EXPECT_EQ(client.end(), IoStatus::Closed);
    EXPECT_EQ(server.clientCount(), 0u);
}

// An upstream for the relay: a bare listener whose connections are taken
// one at a time, generously timed, as the relay's connect is its own thread's.
struct Upstream {
    Socket listener;
    std::uint16_t port = 0;
    Upstream() {
        std::string error;
        EXPECT_TRUE(listener.listen(Loopback4(), 4, error)) << error;
        SocketAddress bound;
        EXPECT_TRUE(listener.localAddress(bound));
        port = bound.port();
    }
    Socket next() {
        if (!WaitReady(listener, false, 10000)) return Socket();
        return listener.accept(nullptr);
    }
};

TEST(TcpRelay, ResetsConnectionsWhileItHasNoUpstream) {
    TcpRelay relay;
    ASSERT_NE(relay.port(), 0);
    Socket socket;
    std::string error;
    // The relay's reset may come before the connect is seen through (under
    // an emulator, say), and the connect then fails: the reset came either way.
    if (Connect(socket, Loopback4(relay.port()), error) == ConnectState::Connected) {
        RawClient client(std::move(socket));
        EXPECT_NE(client.end(), IoStatus::WouldBlock) << "left open";
    }
    // Accepted, so not refused: a relay that was not listening fails above too.
    EXPECT_EQ(relay.accepted(), 1u) << error;
}

TEST(TcpRelay, PipesBothWaysToTheUpstreamOfItsAcceptAndEndsWithEitherSide) {
    TcpRelay relay;
    Upstream first, second;
    relay.setUpstream(first.port);
    RawClient early(relay.port());
    RawClient earlyServer(first.next());
    ASSERT_TRUE(earlyServer.socket.valid());
    early.send({1, 2, 3});
    EXPECT_EQ(earlyServer.read(3), (Bytes{1, 2, 3}));
    earlyServer.send({4, 5});
    EXPECT_EQ(early.read(2), (Bytes{4, 5}));

    // A new upstream takes the new connections; the open one stays where
    // it was.
    relay.setUpstream(second.port);
    RawClient late(relay.port());
    RawClient lateServer(second.next());
    ASSERT_TRUE(lateServer.socket.valid());
    EXPECT_FALSE(WaitReady(first.listener, false, 0)) << "the old upstream got a connection";
    early.send({6});
    EXPECT_EQ(earlyServer.read(1), (Bytes{6}));

    // More than the socket buffers hold, whole and in order.
    Bytes big(3u << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    std::thread writer([&] { late.send(big, 20000ms); });
    const Bytes got = lateServer.read(big.size(), 20000ms);
    writer.join();
    EXPECT_TRUE(got == big) << got.size() << " of " << big.size() << " bytes, or not as sent";

    // The upstream closing ends the client's connection and the client
    // closing ends the upstream's; the other link is left alone.
    earlyServer.socket.close();
    EXPECT_EQ(early.end(), IoStatus::Closed);
    late.socket.close();
    EXPECT_NE(lateServer.end(), IoStatus::WouldBlock);
}

TEST(ScriptedServer, PlaysTheScriptToEachConnectionAndRecordsWhatArrives) {
    ScriptedServer server({ScriptStep::send(Cookie()), ScriptStep::pause(50ms),
                           ScriptStep::send({1, 2, 3})});
    RawClient a(server.port()), b(server.port());
    for (RawClient *c : {&a, &b}) EXPECT_EQ(c->read(27), Concat({Cookie(), {1, 2, 3}}));
    a.send({9, 8});
    auto deadline = Clock::now() + 2s;
    while (server.received().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.received(), (Bytes{9, 8}));
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    EXPECT_EQ(server.address("X"), "X@127.0.0.1:" + std::to_string(server.port()));
}

TEST(ScriptedServer, EndsConnectionsTheWayTheScriptSays) {
    struct Case {
        const char *name;
        ScriptStep last;
        IoStatus seen;
    };
    for (const Case &c : {Case{"close", ScriptStep::close(), IoStatus::Closed},
                          Case{"reset", ScriptStep::reset(), IoStatus::Error}}) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({ScriptStep::pause(30ms), c.last});
        RawClient client(server.port());
        client.send(Bytes(100, 7));  // unread input must not turn a close into a reset
        EXPECT_EQ(client.end(), c.seen);
    }
}

TEST(ScriptedServer, FloodEndsOnTimeAndDestructionIsPromptWhenTheClientNeverReads) {
    auto start = Clock::now();
    {
        ScriptedServer server({ScriptStep::flood(Report({1, 2, 3}), 100ms), ScriptStep::send(Bytes(1 << 22, 1))});
        RawClient client(server.port());
        std::this_thread::sleep_for(300ms);  // flood over; the big send is stuck
    }
    EXPECT_LT(Clock::now() - start, 2s);
}

// Ports a test chooses lie outside the ephemeral range, so that no connect
// can take one between its choice and the server's bind.
TEST(ChosenPorts, TheRangeIsReadAsLinuxWritesIt) {
    struct Case {
        const char *text;
        std::optional<PortRange> range;
    };
    for (const Case &c : {Case{"32768\t60999\n", PortRange{32768, 60999}},
                          Case{"1024 65535", PortRange{1024, 65535}},
                          Case{"40000\t40000\n", PortRange{40000, 40000}},
                          Case{"", std::nullopt}, Case{"32768\n", std::nullopt},
                          Case{"60999\t32768\n", std::nullopt}, Case{"0\t100\n", std::nullopt},
                          Case{"32768\t65536\n", std::nullopt},
                          Case{"32768\t60999x\n", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        const auto range = ParsePortRange(c.text);
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (!range) continue;
        EXPECT_EQ(range->first, c.range->first);
        EXPECT_EQ(range->last, c.range->last);
    }
}

TEST(ChosenPorts, LieBelowTheEphemeralRangeElseAboveItElseNowhere) {
    struct Case {
        const char *name;
        PortRange ephemeral, chosen;
    };
    for (const Case &c : {Case{"Linux", {32768, 60999}, {kLowestChosenPort, 32767}},
                          Case{"Windows and Wine", {32768, 65535}, {kLowestChosenPort, 32767}},
                          Case{"just room below", {11000, 65535}, {kLowestChosenPort, 10999}},
                          Case{"too little below", {10999, 60000}, {60001, 65535}},
                          Case{"low range", {1024, 20000}, {20001, 65535}},
                          Case{"everything", {1024, 65535}, {0, 0}},
                          Case{"too little either side", {10500, 64600}, {0, 0}}}) {
        SCOPED_TRACE(c.name);
        const PortRange chosen = ChoosablePorts(c.ephemeral);
        EXPECT_EQ(chosen.first, c.chosen.first);
        EXPECT_EQ(chosen.last, c.chosen.last);
    }
}

TEST(ChosenPorts, TheWalkMeetsEveryPortOnceFromAnyStart) {
    const PortRange ports{20000, 20999};
    for (std::uint32_t seed : {0u, 1u, 999u, 1000u, 4294967295u}) {
        SCOPED_TRACE(seed);
        std::set<std::uint16_t> seen;
        for (std::uint32_t n = 0; n < ports.size(); ++n) {
            const std::uint16_t port = CandidatePort(ports, seed, n);
            ASSERT_GE(port, ports.first);
            ASSERT_LE(port, ports.last);
            seen.insert(port);
        }
        EXPECT_EQ(seen.size(), ports.size());
        EXPECT_EQ(CandidatePort(ports, seed, ports.size()), CandidatePort(ports, seed, 0));
    }
    EXPECT_NE(CandidatePort(ports, 1, 0), CandidatePort(ports, 2, 0)) << "the start follows the seed";
    EXPECT_EQ(CandidatePort(PortRange{}, 7, 0), 0);
}

TEST(ChosenPorts, PickedPortsAreOutsideTheEphemeralRangeDistinctAndFreeForBoth) {
    const PortRange ephemeral = EphemeralPorts();
    ASSERT_GT(ephemeral.size(), 0u);
    std::set<std::uint16_t> picked;
    for (int i = 0; i < 20; ++i) {
        const std::uint16_t port = PickFreePort();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(port < ephemeral.first || port > ephemeral.last) << port;
        EXPECT_TRUE(picked.insert(port).second) << port << " picked twice";
        // Still free: a listener and a datagram socket both take it.
        Socket tcp, udp;
        std::string error;
        EXPECT_TRUE(tcp.listen(Loopback4(port), 1, error)) << port << ": " << error;
        EXPECT_TRUE(udp.bindUdp(Loopback4(port), error)) << port << ": " << error;
    }
}

// Two pickers that begin at the same block stand for two test processes
// whose walks happen to meet: the second must not hand out a port of the
// first's blocks, though every such port is free (nothing is bound to it),
// as it is while a test restarts a server on its port.
TEST(ChosenPorts, APickerHandsOutNoPortOfABlockAnotherHolds) {
    const PortRange ports = ChoosablePorts(EphemeralPorts());
    if (ports.size() == 0) GTEST_SKIP() << "no ports outside the ephemeral range here";
    const std::uint32_t seed = std::random_device{}();
    PortPicker first(ports, seed), second(ports, seed);
    std::set<std::uint16_t> firsts;
    for (int i = 0; i < 2 * kPortsPerBlock; ++i) {
        const std::uint16_t port = first.pick();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(port >= ports.first && port <= ports.last) << port;
        EXPECT_NE(port % kPortsPerBlock, 0) << port << " is the first port of its block";
        EXPECT_TRUE(firsts.insert(port).second) << port << " picked twice";
        // What another process meets: the block's first port is taken.
        Socket udp;
        std::string error;
        const std::uint16_t head = std::uint16_t(port - port % kPortsPerBlock);
        EXPECT_FALSE(udp.bindUdp(Loopback4(head), error)) << head << " is not held";
    }
    for (int i = 0; i < 2 * kPortsPerBlock; ++i) {
        const std::uint16_t port = second.pick();
        ASSERT_NE(port, 0);
        EXPECT_EQ(firsts.count(port), 0u) << port << " belongs to the other picker";
    }
}

TEST(ChosenPorts, APortTakenForEitherTcpOrUdpIsNotFree) {
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(PortFreeForTcpAndUdp(port));
    std::string error;
    {
        Socket tcp;
        ASSERT_TRUE(tcp.listen(Loopback4(port), 1, error)) << error;
        EXPECT_FALSE(PortFreeForTcpAndUdp(port)) << "a TCP listener holds it";
    }
    {
        Socket udp;
        ASSERT_TRUE(udp.bindUdp(Loopback4(port), error)) << error;
        EXPECT_FALSE(PortFreeForTcpAndUdp(port)) << "a UDP socket holds it";
    }
    EXPECT_TRUE(PortFreeForTcpAndUdp(port));
}

}  // namespace
