// halvic-server as a process: what it sends, what it answers, what it refuses
// to do, and its command line.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool_processes.h"
#include "vector_file.h"
#include "text_search.h"
#include "vrpn_bytes.h"

namespace halvic::testing {
namespace {

namespace wire = vrpn::wire;

// The client side of the ping set-up: device as sender 0, ping as type 0.
Bytes PingSetup(const std::string &device) {
    return Concat({Description(wire::kSenderDescription, 0, device),
                   Description(wire::kTypeDescription, 0, "vrpn_Base ping_message")});
}

TEST(ServerHandshake, SendsTheStockCookieAndDescriptionsThenCurrentValues) {
    // At one report in 5 s: the values come with the handshake, not with
    // the next tick.
    ServerProcess server({"--name", "Analog0", "--constant", "1,12.5,-0.25", "--rate", "0.2"});
    ASSERT_NE(server.port, 0);
    RawPeer peer(server.port);
    Bytes cookie;
    ASSERT_TRUE(peer.readExactly(wire::kCookieSize, cookie, 2s));
    EXPECT_EQ(cookie, LoadWireVector("03").bytes);
    ASSERT_TRUE(peer.sendAll(Cookie()));

    // Byte for byte what a stock server sends a direct-TCP client.
    const Bytes expected = LoadWireVector("09").bytes;
    Bytes descriptions;
    ASSERT_TRUE(peer.readExactly(expected.size(), descriptions, 2s));
    EXPECT_EQ(WithoutTimes(descriptions), WithoutTimes(expected));

    ReceivedMessage report;
    ASSERT_TRUE(peer.readMessage(report, 2s));
    EXPECT_EQ(report.header.type, kAnalogTypeId);
    EXPECT_EQ(report.header.sender, kDeviceSenderId);
    EXPECT_EQ(ReportValues(report), (std::vector<double>{1, 12.5, -0.25}));
}

TEST(ServerHandshake, AnswersEachPingWithAPongAndKeepsReporting) {
    ServerProcess server({"--constant", "3"});
    RawPeer peer(server.port);
    ASSERT_TRUE(peer.handshake());
    ASSERT_TRUE(peer.sendAll(PingSetup("iOS0")));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer.sendAll(Ping(0, 0)));
        ReceivedMessage pong;
        ASSERT_TRUE(peer.readUntilType(kPongTypeId, pong, 2s)) << "ping " << i;
        EXPECT_EQ(pong.header.sender, kDeviceSenderId);
        EXPECT_TRUE(pong.payload.empty());
    }
    // A ping for another device name gets no pong (and no harm).
    ASSERT_TRUE(peer.sendAll(Concat({Description(wire::kSenderDescription, 1, "Other"), Ping(1, 0)})));
    ReceivedMessage report;
    ASSERT_TRUE(peer.readUntilType(kAnalogTypeId, report, 2s));
    EXPECT_EQ(ReportValues(report), std::vector<double>{3});
}

TEST(ServerHandshake, ServesSeveralClientsEveryReport) {
    ServerProcess server({"--sequence", "--rate", "500"});
    RawPeer first(server.port), second(server.port);
    ASSERT_TRUE(first.handshake());
    ASSERT_TRUE(second.handshake());
    for (RawPeer *peer : {&first, &second}) {
        ReceivedMessage report;
        ASSERT_TRUE(peer->readUntilType(kAnalogTypeId, report, 2s));
        double previous = ReportValues(report).at(0);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(peer->readUntilType(kAnalogTypeId, report, 2s));
            const auto values = ReportValues(report);
            ASSERT_EQ(values.size(), 7u);
            EXPECT_EQ(values[0], previous + 1);
            EXPECT_EQ(values[3], values[0] + 3.0 / 8);
            previous = values[0];
        }
    }
}

TEST(ServerHandshake, NeverFollowsALogDescription) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("halvic-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                      "-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.vrpn").string(), out = (dir / "out.vrpn").string();
    Bytes payload(8);
    wire::WriteU32(payload.data(), static_cast<std::uint32_t>(in.size()));
    wire::WriteU32(payload.data() + 4, static_cast<std::uint32_t>(out.size()));
    for (const std::string *name : {&in, &out}) {
        payload.insert(payload.end(), name->begin(), name->end());
        payload.push_back(0);
    }

    ServerProcess server({"--constant", "1"});
    RawPeer peer(server.port);
    Bytes cookie;
    ASSERT_TRUE(peer.readExactly(wire::kCookieSize, cookie, 2s));
    // Log mode 3 in the cookie, then an explicit log description.
    ASSERT_TRUE(peer.sendAll(Concat({Cookie("vrpn: ver. 07.38", '3'),
                                     Message(3, wire::kLogDescription, payload), PingSetup("iOS0"),
                                     Ping(0, 0)})));
    ReceivedMessage pong;
    ASSERT_TRUE(peer.readUntilType(kPongTypeId, pong, 2s)) << "the connection stays usable";
    EXPECT_FALSE(std::filesystem::exists(in));
    EXPECT_FALSE(std::filesystem::exists(out));
    std::filesystem::remove_all(dir);
}

TEST(ServerHandshake, DropsAClientThatSendsGarbage) {
    ServerProcess server({"--constant", "1"});
    RawPeer peer(server.port);
    ASSERT_TRUE(peer.handshake());
    ASSERT_TRUE(peer.sendAll(RawHeader(3, 0, 0)));
    EXPECT_TRUE(peer.waitForClose(2s));
    // The server itself goes on.
    RawPeer next(server.port);
    ASSERT_TRUE(next.handshake());
    ReceivedMessage report;
    EXPECT_TRUE(next.readUntilType(kAnalogTypeId, report, 2s));
}

// ---- safe forms ----------------------------------------------------------------

// Waits until the server's standard error holds `text`.
bool ServerSaid(const ServerProcess &server, const std::string &text,
                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (server.process->errors().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(ServerLimits, ServesAsManyClientsAsAStockServerAndRefusesTheNext) {
    ServerProcess server({"--constant", "1", "--rate", "10"});
    std::vector<std::unique_ptr<RawPeer>> served;
    for (int i = 0; i < 255; ++i) {
        served.push_back(std::make_unique<RawPeer>(server.port));
        ASSERT_TRUE(served.back()->handshake()) << "client " << i + 1;
    }
    // The server tells 20 lines a second; the 510 about the 255 are past.
    std::this_thread::sleep_for(1100ms);
    RawPeer refused(server.port);
    EXPECT_TRUE(refused.waitForClose(5s)) << "the 256th client was served";
    EXPECT_TRUE(ServerSaid(server, "already serving 255 clients", 2s)) << server.process->errors();
    // Nor is a call-back begun: its target sees no connection at all,
    // rather than one that is refused.
    Listener target;
    SendDatagram("127.0.0.1", server.port, "127.0.0.1 " + std::to_string(target.port) + '\0');
    EXPECT_TRUE(ServerSaid(server, "ignoring connect request", 2s)) << server.process->errors();
    EXPECT_FALSE(target.accept(200ms).valid()) << "called back with every slot taken";
    // The 255 are served all the same.
    for (int i = 0; i < 255; i += 50) {
        ReceivedMessage report;
        EXPECT_TRUE(served[static_cast<std::size_t>(i)]->readUntilType(kAnalogTypeId, report, 2s))
            << "client " << i + 1;
    }
}

// Stock clients repeat their request until the call-back comes: one
// call-back is enough, however often it is asked for while it is under way.
TEST(ServerLimits, ARepeatedConnectRequestStartsNoSecondCallBack) {
    ServerProcess server({"--constant", "1"});
    Listener client;
    const std::string request = "127.0.0.1 " + std::to_string(client.port) + '\0';
    SendDatagram("127.0.0.1", server.port, request);
    platform::Socket first = client.accept(2s);
    ASSERT_TRUE(first.valid());
    // The call-back waits for our cookie, which never comes in this test.
    for (int i = 0; i < 3; ++i) {
        SendDatagram("127.0.0.1", server.port, request);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(client.accept(500ms).valid()) << server.process->errors();
}

TEST(ServerLimits, RequestsNamingAHostAreToldOnceNotEachTime) {
    ServerProcess server({"--constant", "1"});
    for (int i = 0; i < 10; ++i)
        SendDatagram("127.0.0.1", server.port, std::string("attacker.example 20399") + '\0');
    ASSERT_TRUE(ServerSaid(server, "not a numeric address", 2s)) << server.process->errors();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Occurrences(server.process->errors(), "not a numeric address"), 1u)
        << server.process->errors();
}

// Pongs cannot give way to newer ones as reports do: a client that pings
// and never reads is dropped once they pass the limit, and the server says so.
TEST(ServerLimits, AClientThatPingsWithoutReadingIsDroppedPastTheQueueLimit) {
    ServerProcess server({"--constant", "1", "--rate", "1"});
    RawPeer peer(server.port);
    ASSERT_TRUE(peer.handshake());
    ASSERT_TRUE(peer.sendAll(PingSetup("iOS0")));
    Bytes pings;
    for (int i = 0; i < 1000; ++i) pings = Concat({pings, Ping(0, 0)});
    // Some 24 MB of pings at most; the pongs fill the kernel's buffers and
    // then the server's queue long before.
    for (int i = 0; i < 1000 && server.process->errors().find("not reading") == std::string::npos;
         ++i) {
        if (!peer.sendAll(pings)) break;
    }
    EXPECT_TRUE(ServerSaid(server, "dropped: not reading (more than 256 KiB queued)", 5s))
        << server.process->errors();
}

TEST(ServerSafeForms, FollowsAConnectRequestOnlyBackToItsSource) {
    ServerProcess server({"--constant", "2"});
    Listener own("127.0.0.1");
    Listener third("127.0.0.2");  // stands for another host
    ASSERT_NE(third.port, 0);

    // Named host differs from the datagram's source: not followed.
    SendDatagram("127.0.0.1", server.port, "127.0.0.2 " + std::to_string(third.port) + '\0');
    // Named host is right but the datagram comes from elsewhere: not followed
    // either (the call-back would go to 127.0.0.2).
    SendDatagram("127.0.0.2", server.port, "127.0.0.1 " + std::to_string(own.port) + '\0');
    EXPECT_FALSE(third.accept(500ms).valid());
    EXPECT_FALSE(own.accept(100ms).valid());
    EXPECT_NE(server.process->errors().find("ignoring connect request"), std::string::npos)
        << server.process->errors();

    // A correct request gets a call-back carrying the cookie and everything after.
    SendDatagram("127.0.0.1", server.port, "127.0.0.1 " + std::to_string(own.port) + '\0');
    platform::Socket accepted = own.accept(2s);
    ASSERT_TRUE(accepted.valid());
    RawPeer callBack(std::move(accepted));
    ASSERT_TRUE(callBack.handshake());
    ReceivedMessage report;
    ASSERT_TRUE(callBack.readUntilType(kAnalogTypeId, report, 2s));
    EXPECT_EQ(ReportValues(report), std::vector<double>{2});
    EXPECT_FALSE(third.accept(0ms).valid());
}

TEST(ServerSafeForms, AClientStallingMidCookieDelaysNobody) {
    ServerProcess server({"--sequence", "--rate", "1000"});
    RawPeer staller(server.port);
    const Bytes cookie = Cookie();
    ASSERT_TRUE(staller.sendAll(Bytes(cookie.begin(), cookie.begin() + 5)));
    std::this_thread::sleep_for(50ms);  // the server has seen the 5 bytes

    RawPeer other(server.port);
    ASSERT_TRUE(other.handshake());
    // A server that waited for the rest of the cookie would send nothing here.
    const auto started = std::chrono::steady_clock::now();
    ReceivedMessage report;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(other.readUntilType(kAnalogTypeId, report, 2s)) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A reader that stalls gets the newest values once it reads again, not a
// backlog of everything it missed (nor is it dropped for falling behind).
TEST(ServerSafeForms, AStalledClientGetsTheNewestValuesWhenItReadsAgain) {
    ServerProcess server({"--sequence", "--rate", "10000"});
    RawPeer stalled(server.port);
    ASSERT_TRUE(stalled.handshake());
    std::this_thread::sleep_for(2s);  // some 20000 reports, 1.7 MB of them
    const double current = CurrentValue(server.port);
    ASSERT_GT(current, 0) << server.process->errors();
    // What stands between the stalled reader and fresh values is only what
    // the kernel buffers hold and the small queue: a few hundred KB.
    const std::size_t backlog = BytesUntilValue(stalled, current, 10s);
    EXPECT_LT(backlog, 1024u * 1024) << server.process->errors();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.process->errors().find("queued reports dropped for newer ones") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(server.process->errors().find("queued reports dropped for newer ones"),
              std::string::npos)
        << server.process->errors();
    // It keeps reading, and keeps up.
    const ReportFlow flow = WatchReports(stalled, 500ms);
    EXPECT_TRUE(flow.ok);
    EXPECT_GT(flow.reports, 0u);
}

// Clients that simply end (with reports still unread, so the connection
// is reset) are logged as disconnected, not as a failure of the server's.
TEST(ServerLifetime, ClientsThatExitAreLoggedAsDisconnected) {
    ServerProcess server({"--sequence", "--rate", "5000"});
    for (int i = 0; i < 5; ++i) {
        ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(server.port),
                                             "--count", "50", "--seconds", "10"});
        ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto disconnects = [&] {
        std::size_t n = 0;
        const std::string errors = server.process->errors();
        for (std::size_t at = 0; (at = errors.find(": disconnected", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    while (disconnects() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(disconnects(), 5u) << server.process->errors();
    EXPECT_EQ(server.process->errors().find("connection lost"), std::string::npos)
        << server.process->errors();
}

// ---- lifetime ------------------------------------------------------------------------

TEST(ServerLifetime, StopsAfterCountOrSecondsAndOnSigterm) {
    {
        ServerProcess server({"--constant", "1", "--count", "50", "--rate", "1000"});
        EXPECT_EQ(server.process->wait(5s), 0);
        EXPECT_NE(server.process->errors().find("stopped after 50 reports"), std::string::npos)
            << server.process->errors();
    }
    {
        ServerProcess server({"--motion", "--seconds", "0.3"});
        EXPECT_EQ(server.process->wait(5s), 0);
    }
    // Chosen here, so that no connect takes the port between the two
    // servers, nor another test of ours: the block it comes from stays held.
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    ServerProcess server({"--constant", "1", "--port", std::to_string(port)});
    ASSERT_EQ(server.port, port) << server.process->errors();
    RawPeer peer(server.port);
    ASSERT_TRUE(peer.handshake());
    server.process->terminate();
    EXPECT_EQ(server.process->wait(5s), 0);
    EXPECT_TRUE(peer.waitForClose(2s));
    // The port is free again at once: a new server gets it.
    ServerProcess again({"--constant", "1", "--port", std::to_string(server.port)});
    EXPECT_EQ(again.port, server.port) << again.process->errors();
}

TEST(ServerLifetime, ReplaysRowsInOrderAndStartsOver) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("halvic-replay-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                       ".csv");
    {
        std::ofstream csv(path);
        csv << "# time series\n1,2,3\n\n-0, 0x1p-1074 ,nan\n4\n";
    }
    // Declared before the server, so removed after it has ended: the server
    // streams the file and keeps it open, which Windows will not let us delete.
    struct RemoveAtEnd {
        std::filesystem::path path;
        ~RemoveAtEnd() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } removeAtEnd{path};
    ServerProcess server({"--replay", path.string(), "--rate", "200"});
    RawPeer peer(server.port);
    ASSERT_TRUE(peer.handshake());
    std::vector<std::vector<double>> seen;
    ReceivedMessage report;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(peer.readUntilType(kAnalogTypeId, report, 2s));
        seen.push_back(ReportValues(report));
    }
    // Find where the cycle was joined, then check it goes on row by row.
    std::size_t row = seen[0].size() == 1 ? 2 : seen[0][0] == 1 ? 0 : 1;
    for (const auto &values : seen) {
        switch (row % 3) {
        case 0: EXPECT_EQ(values, (std::vector<double>{1, 2, 3})); break;
        case 1:
            ASSERT_EQ(values.size(), 3u);
            EXPECT_TRUE(std::signbit(values[0]) && values[0] == 0);
            EXPECT_EQ(values[1], 0x1p-1074);
            EXPECT_TRUE(std::isnan(values[2]));
            break;
        case 2: EXPECT_EQ(values, std::vector<double>{4}); break;
        }
        ++row;
    }
}

// ---- command line ------------------------------------------------------------------------

// A replay file is anyone's bytes: what its error quotes of them is
// escaped, as what peers send is, so a binary file cannot drive the terminal.
TEST(ServerUsage, ReplayErrorsQuoteTheFileEscaped) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("halvic-replay-bytes-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                       ".csv");
    {
        std::ofstream csv(path, std::ios::binary);
        csv << "1,2\n3,\x1b]0;owned\x07\x1b[2J\xff\xc2\x9b\n";
    }
    ChildProcess process(ServerPath(), {"--replay", path.string()});
    EXPECT_EQ(process.wait(5s), 2);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    const std::string errors = process.errors();
    EXPECT_NE(errors.find(":2: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\x1b'), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\x07'), std::string::npos) << errors;
    // Nor bytes a terminal would read as some other encoding, or as C1.
    EXPECT_NE(errors.find("\\x1b[2J\\xff\\xc2\\x9b"), std::string::npos) << errors;
    for (const char c : errors) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << errors;
}

// The name comes from whoever starts the server: the line a caller waits for
// quotes it escaped too.
TEST(ServerUsage, TheServingLineQuotesTheNameEscaped) {
    ServerProcess server({"--name", "iOS\x1b]0;owned\x07", "--constant", "1"});
    ASSERT_NE(server.port, 0);
    const std::string line = server.process->output();
    EXPECT_EQ(line.rfind("halvic-server: serving iOS\\x1b]0;owned\\x07 on 127.0.0.1:", 0), 0u)
        << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(ServerUsage, HelpGoesToStandardOutput) {
    ChildProcess process(ServerPath(), {"--help"});
    EXPECT_EQ(process.wait(5s), 0);
    EXPECT_NE(process.output().find("Usage: halvic-server"), std::string::npos);
    EXPECT_EQ(process.errors(), "");
}

TEST(ServerUsage, APortInUseIsAClearFailure) {
    ServerProcess first({"--constant", "1"});
    ChildProcess second(ServerPath(), {"--constant", "1", "--port", std::to_string(first.port)});
    EXPECT_EQ(second.wait(5s), 1);
    EXPECT_NE(second.errors().find("cannot bind"), std::string::npos) << second.errors();
}

}  // namespace
}  // namespace halvic::testing
