// The attacks that used to take halvic-server down for everyone, each
// against the real binary over loopback: call-backs aimed at the server
// itself, a connect request naming a host while name lookups hang, and a
// crowd of clients that never read. Each test prints what it measured
// (slots taken, memory, the longest gap a well-behaved reader saw). Linux
// only: sockets and memory are read from /proc.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process_memory.h"

#include "server.h"
#include "tool_processes.h"
#include "vrpn_bytes.h"

namespace halvic::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Client slots in use: the server's sockets beyond its TCP listener and its
// UDP socket.
int SocketsOf(int pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(dir.c_str());
    if (!fds) return -1;
    int sockets = 0;
    while (const dirent *entry = readdir(fds)) {
        char target[64] = {};
        const std::string link = dir + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0)
            ++sockets;
    }
    closedir(fds);
    return sockets;
}

void Figure(const std::string &name, const std::string &value) {
    ::testing::Test::RecordProperty(name, value);
    std::printf("[ figure   ] %s = %s\n", name.c_str(), value.c_str());
}

class SelfCallBacks : public ::testing::TestWithParam<const char *> {};

TEST_P(SelfCallBacks, TakeNoSlotAndDelayNobody) {
    ServerProcess server({"--sequence", "--rate", "1000", "--bind", GetParam()});
    ASSERT_NE(server.port, 0);
    if (SocketsOf(server.process->pid()) < 0) GTEST_SKIP() << "no /proc here";
    RawPeer reader(server.port);
    ASSERT_TRUE(reader.handshake());

    const std::string request = "127.0.0.1 " + std::to_string(server.port) + '\0';
    for (int i = 0; i < 140; ++i) {
        SendDatagram("127.0.0.1", server.port, request);
        std::this_thread::sleep_for(2ms);
    }
    const ReportFlow flow = WatchReports(reader, 1500ms);
    const int slots = SocketsOf(server.process->pid()) - 2 - 1;  // less the reader
    Figure("slots_taken", std::to_string(slots));
    Figure("longest_gap_ms", std::to_string(flow.longestGap.count()));
    EXPECT_TRUE(flow.ok);
    EXPECT_EQ(slots, 0);
    EXPECT_LT(flow.longestGap, 1000ms);

    // Said once, not 140 times.
    const std::string errors = server.process->errors();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = errors.find("own address", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_GE(lines, 1u) << errors;
    EXPECT_LE(lines, 2u) << errors;

    // Every slot is still there for well-behaved clients.
    std::vector<std::unique_ptr<RawPeer>> more;
    for (int i = 0; i < 20; ++i) {
        more.push_back(std::make_unique<RawPeer>(server.port));
        ASSERT_TRUE(more.back()->handshake()) << i;
        ReceivedMessage report;
        ASSERT_TRUE(more.back()->readUntilType(kAnalogTypeId, report, 5s)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Binds, SelfCallBacks, ::testing::Values("127.0.0.1", "0.0.0.0"));

std::string Request(std::uint16_t port) { return "127.0.0.1 " + std::to_string(port) + '\0'; }

// A stock client's way in: a listener of its own, a connect request once a
// second until the server calls back, the cookies, its descriptions and a
// ping. Returns how long until the first report, or -1 ms.
std::chrono::milliseconds StockCallBackClient(std::uint16_t serverPort,
                                              std::chrono::milliseconds patience = 10s,
                                              const std::string &host = "127.0.0.1") {
    const auto started = Clock::now();
    Listener own(host);
    platform::Socket accepted;
    while (!accepted.valid() && Clock::now() - started < patience) {
        SendDatagram(host, serverPort, host + " " + std::to_string(own.port) + '\0');
        accepted = own.accept(1s);
    }
    if (!accepted.valid()) return -1ms;
    RawPeer peer(std::move(accepted));
    if (!peer.handshake()) return -1ms;
    peer.sendAll(Concat({Description(vrpn::wire::kSenderDescription, 0, "iOS0"),
                         Description(vrpn::wire::kTypeDescription, 0,
                                     std::string(vrpn::wire::kPingType)),
                         Ping(0, 0)}));
    ReceivedMessage report;
    if (!peer.readUntilType(kAnalogTypeId, report, 5s)) return -1ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

// A client connecting straight to the TCP port gets a report in time.
bool TcpClientServed(std::uint16_t port) {
    RawPeer peer(port);
    ReceivedMessage report;
    return peer.handshake() && peer.readUntilType(kAnalogTypeId, report, 5s);
}

// Call-backs are shares, never evictions: one host holds at most its share
// however many of its listeners ask (each a stock client for all the
// server can tell, one ping and then only reading, or never a word yet),
// and callers from another address still find room.
TEST(CallBackShares, SixtyFourPingOncePeersOfOneHostLeaveRoomForAnother) {
    ServerProcess server({"--constant", "1", "--rate", "10"});
    ASSERT_NE(server.port, 0);
    std::vector<std::unique_ptr<Listener>> targets;
    for (std::size_t i = 0; i < server::kMaxCalledBack; ++i)
        targets.push_back(std::make_unique<Listener>());
    for (const auto &target : targets)
        SendDatagram("127.0.0.1", server.port, Request(target->port));
    std::vector<std::unique_ptr<RawPeer>> peers;
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
        for (const auto &target : targets) {
            platform::Socket s = target->accept(1ms);
            if (!s.valid()) continue;
            peers.push_back(std::make_unique<RawPeer>(std::move(s)));
            ASSERT_TRUE(peers.back()->handshake());
            peers.back()->sendAll(Concat({Description(vrpn::wire::kSenderDescription, 0, "iOS0"),
                                          Description(vrpn::wire::kTypeDescription, 0,
                                                      std::string(vrpn::wire::kPingType)),
                                          Ping(0, 0)}));
        }
    }
    Figure("call_backs_to_one_host", std::to_string(peers.size()));
    EXPECT_EQ(peers.size(), server::kHostShare);
    // The requests past the share are counted, and told within the interval.
    const auto toldBy = Clock::now() + 10s;
    while (server.process->errors().find("its host already holds") == std::string::npos &&
           Clock::now() < toldBy)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(server.process->errors().find("its host already holds"), std::string::npos)
        << server.process->errors();
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(StockCallBackClient(server.port, 10s, "127.0.0.2").count(), 0)
            << server.process->errors();
    EXPECT_EQ(server.process->errors().find("not called back again"), std::string::npos)
        << server.process->errors();
}

// ASAN_OPTIONS as this process has them, plus `extra`; ignored by a build
// without the sanitizer.
std::string AsanOptionsWith(const std::string &extra) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    return "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + extra;
}

std::vector<std::string> SlowLookupEnvironment(const char *milliseconds) {
    // A preloaded module comes before the sanitizer's run time; that is fine here.
    return {std::string("LD_PRELOAD=") + HALVIC_SLOW_LOOKUP_PATH,
            std::string("HALVIC_SLOW_LOOKUP_MS=") + milliseconds,
            AsanOptionsWith("verify_asan_link_order=0")};
}

TEST(NamedHostRequests, ReportsFlowWhileLookupsHang) {
    // First, that the slow resolver is in place: a lookup at start takes it.
    {
        ChildProcess::Options slow;
        slow.extraEnv = SlowLookupEnvironment("500");
        const auto started = Clock::now();
        ChildProcess probe(ServerPath(), {"--motion", "--port", "0", "--bind", "slow.example"},
                           slow);
        EXPECT_EQ(probe.wait(10s), 2) << probe.errors();
        EXPECT_GE(Clock::now() - started, 400ms) << "the lookup was not slowed down";
    }
    ChildProcess::Options slow;
    slow.extraEnv = SlowLookupEnvironment("4000");
    ServerProcess server({"--sequence", "--rate", "1000"}, slow);
    ASSERT_NE(server.port, 0) << server.process->errors();
    RawPeer reader(server.port);
    ASSERT_TRUE(reader.handshake());
    for (int i = 0; i < 3; ++i) SendDatagram("127.0.0.1", server.port, std::string("attacker.example 20399") + '\0');
    const ReportFlow flow = WatchReports(reader, 2s);
    Figure("longest_gap_ms", std::to_string(flow.longestGap.count()));
    EXPECT_TRUE(flow.ok);
    EXPECT_LT(flow.longestGap, 1000ms);
    EXPECT_NE(server.process->errors().find("not a numeric address"), std::string::npos)
        << server.process->errors();
}

TEST(NeverReadingClients, MemoryStaysSmallAndReadersKeepUp) {
    // The sanitizer holds freed blocks back (256 MB by default), so the peak
    // would measure the churn of reports sent and freed, not what is kept.
    ChildProcess::Options options;
    options.extraEnv = {AsanOptionsWith("quarantine_size_mb=1")};
    ServerProcess server({"--sequence", "--rate", "10000"}, options);
    const int pid = server.process->pid();
    if (MemoryKiB(pid, "VmRSS") < 0) GTEST_SKIP() << "no /proc here";
    RawPeer reader(server.port);
    ASSERT_TRUE(reader.handshake());
    ASSERT_TRUE(WatchReports(reader, 200ms).ok);
    const long baseline = MemoryKiB(pid, "VmRSS");

    std::vector<std::unique_ptr<RawPeer>> stalled;
    for (int i = 0; i < 100; ++i) {
        stalled.push_back(std::make_unique<RawPeer>(server.port));
        ASSERT_TRUE(stalled.back()->handshake()) << i;
    }
    // Long enough for each stalled client to be sent 7 MB: more than the
    // kernel will buffer for it (about 4 MB on Linux by default).
    const ReportFlow flow = WatchReports(reader, 8s);
    const long peak = MemoryKiB(pid, "VmHWM");
    Figure("memory_growth_kib", std::to_string(peak - baseline));
    Figure("longest_gap_ms", std::to_string(flow.longestGap.count()));
    Figure("reader_share_of_reports",
           std::to_string(static_cast<double>(flow.reports) /
                          std::max(1.0, flow.lastValue - flow.firstValue + 1)));
    Figure("slots_taken", std::to_string(SocketsOf(pid) - 2));
    EXPECT_TRUE(flow.ok);
    EXPECT_LT(peak - baseline, 32 * 1024) << "KiB";
    EXPECT_LT(flow.longestGap, 1000ms);
    // The reader is not being fed a backlog: it is less than a second (of
    // 10000 reports) behind what a newcomer gets.
    const double current = CurrentValue(server.port);
    ASSERT_GT(current, 0);
    EXPECT_LT(current - flow.lastValue, 10000);

    // One of the stalled clients reads again: fresh values come after a
    // few hundred KB, not after megabytes of backlog.
    const std::size_t backlog = BytesUntilValue(*stalled.front(), current, 10s);
    Figure("backlog_before_fresh_values_bytes", std::to_string(backlog));
    EXPECT_LT(backlog, 1024u * 1024);
}

// ---- call-backs aimed at servers or spent by strangers ----------------------------

// Two servers on one host, each asked again and again to call the other
// back: each call-back made the caller a "client" of the other, for good,
// until both were full. A shortened run: at 50 requests a second the old
// limits let a dozen such connections pile up within seconds.
TEST(CallBackLoops, TwoServersAskedToCallEachOtherBackKeepServingEveryone) {
    ServerProcess a({"--sequence"}), b({"--sequence"});
    ASSERT_NE(a.port, 0);
    ASSERT_NE(b.port, 0);
    if (SocketsOf(a.process->pid()) < 0) GTEST_SKIP() << "no /proc here";
    int most = 0;
    const auto flood = Clock::now() + 6s;
    auto nextProbe = Clock::now() + 1s;
    int probes = 0, served = 0;
    while (Clock::now() < flood) {
        SendDatagram("127.0.0.1", a.port, Request(b.port));
        SendDatagram("127.0.0.1", b.port, Request(a.port));
        std::this_thread::sleep_for(20ms);
        most = std::max({most, SocketsOf(a.process->pid()) - 2, SocketsOf(b.process->pid()) - 2});
        if (Clock::now() >= nextProbe) {
            ++probes;
            served += TcpClientServed(probes % 2 ? a.port : b.port);
            nextProbe = Clock::now() + 1s;
        }
    }
    Figure("most_slots_taken", std::to_string(most));
    EXPECT_EQ(served, probes);
    // Each learns the other is a server at its first report: at a moment at
    // most one call-back of its own (a TCP and a UDP socket) and the other's.
    EXPECT_LE(most, 4);
    EXPECT_NE(a.process->errors().find("a server, not a client"), std::string::npos)
        << a.process->errors();
    // Afterwards no connection is left between them, and both serve stock
    // clients (by call-back), direct ones and halvic-monitor.
    // Until both have closed theirs, however long a busy machine takes.
    const auto closedBy = std::chrono::steady_clock::now() + 10s;
    while ((SocketsOf(a.process->pid()) != 2 || SocketsOf(b.process->pid()) != 2) &&
           std::chrono::steady_clock::now() < closedBy)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(SocketsOf(a.process->pid()) - 2, 0);
    EXPECT_EQ(SocketsOf(b.process->pid()) - 2, 0);
    for (const ServerProcess *server : {&a, &b}) {
        EXPECT_GE(StockCallBackClient(server->port).count(), 0);
        EXPECT_TRUE(TcpClientServed(server->port));
        ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(server->port),
                                             "--count", "3", "--seconds", "10"});
        EXPECT_EQ(monitor.wait(15s), 0) << monitor.errors();
    }
}

// A stock-like server that takes every connection, answers the cookie and
// describes itself, but never pings and never reports, and asks again and
// again: each call-back there held a slot for good. A stock client asks
// again only once its connection is gone, so each request past the first
// few ends the one before, and within the target's budget the server calls
// back anew; no more than one call-back is ever there, and everyone else is
// served.
TEST(CallBackLoops, AServerThatAcceptsEverythingHoldsOneSlotAtMost) {
    ServerProcess server({"--sequence"});
    ASSERT_NE(server.port, 0);
    if (SocketsOf(server.process->pid()) < 0) GTEST_SKIP() << "no /proc here";
    Listener stockLike;
    std::vector<std::unique_ptr<RawPeer>> taken;
    int most = 0;
    const auto flood = Clock::now() + 5s;
    while (Clock::now() < flood) {
        SendDatagram("127.0.0.1", server.port, Request(stockLike.port));
        most = std::max(most, SocketsOf(server.process->pid()) - 2);
        platform::Socket s = stockLike.accept(20ms);
        if (!s.valid()) continue;
        taken.push_back(std::make_unique<RawPeer>(std::move(s)));
        taken.back()->sendAll(Concat({Cookie(), ServerDescriptions("Other0")}));
    }
    Figure("call_backs_accepted", std::to_string(taken.size()));
    Figure("most_slots_taken", std::to_string(most));
    // Two at once, then one every 5 s.
    EXPECT_LE(taken.size(), 3u);
    // One call-back: its TCP and its UDP socket.
    EXPECT_LE(most, 2);
    EXPECT_NE(server.process->errors().find("asks to be called back again"), std::string::npos)
        << server.process->errors();
    EXPECT_TRUE(TcpClientServed(server.port));
    EXPECT_GE(StockCallBackClient(server.port).count(), 0);
}

// From one host, 100 requests a second from new source ports naming a few
// listeners that never answer: they used up that host's allowance, and
// honest stock clients on the same host got their call-back 2 times in 6.
TEST(CallBackFloods, SilentListenersOnTheClientsHostLeaveItsCallBackAlone) {
    ServerProcess server({"--sequence"});
    ASSERT_NE(server.port, 0);
    std::vector<std::unique_ptr<Listener>> silent;
    for (int i = 0; i < 6; ++i) silent.push_back(std::make_unique<Listener>());
    std::atomic<bool> flooding{true};
    std::thread attacker([&] {
        for (std::size_t i = 0; flooding; ++i) {
            SendDatagram("127.0.0.1", server.port, Request(silent[i % silent.size()]->port));
            std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    std::chrono::milliseconds slowest{0};
    int connected = 0;
    for (int i = 0; i < 6; ++i) {
        const auto took = StockCallBackClient(server.port);
        if (took.count() >= 0) ++connected;
        slowest = std::max(slowest, took);
    }
    flooding = false;
    attacker.join();
    Figure("honest_clients_connected_of_6", std::to_string(connected));
    Figure("slowest_call_back_ms", std::to_string(slowest.count()));
    EXPECT_EQ(connected, 6);
    // Within a retry or two of a stock client's one a second.
    EXPECT_LT(slowest, 3500ms);
}

// From 100 addresses, call-backs to listeners that never answer used to
// wait out their handshake in every slot. They have a share of the slots,
// and on probation they give way to newcomers.
TEST(CallBackFloods, AHundredAddressesLeaveRoomForEveryone) {
    ServerProcess server({"--sequence"});
    ASSERT_NE(server.port, 0);
    const int pid = server.process->pid();
    if (SocketsOf(pid) < 0) GTEST_SKIP() << "no /proc here";
    std::vector<std::string> hosts;
    std::vector<std::unique_ptr<Listener>> silent;
    for (int i = 0; i < 100; ++i) {
        hosts.push_back("127.0.1." + std::to_string(i + 1));
        silent.push_back(std::make_unique<Listener>(hosts.back()));
    }
    std::atomic<bool> flooding{true};
    std::thread attacker([&] {
        while (flooding) {
            for (std::size_t i = 0; i < hosts.size() && flooding; ++i) {
                platform::SocketAddress from, to;
                platform::ParseNumericAddress(hosts[i], 0, from);
                platform::ParseNumericAddress("127.0.0.1", server.port, to);
                platform::Socket udp;
                std::string error;
                const std::string request =
                    hosts[i] + " " + std::to_string(silent[i]->port) + '\0';
                if (udp.bindUdp(from, error)) udp.sendTo(request.data(), request.size(), to);
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(1500ms);
    int probes = 0, served = 0, called = 0, most = 0;
    for (int i = 0; i < 7; ++i) {
        ++probes;
        served += TcpClientServed(server.port);
        called += StockCallBackClient(server.port, 5s).count() >= 0;
        most = std::max(most, SocketsOf(pid) - 2);
    }
    flooding = false;
    attacker.join();
    Figure("most_slots_taken", std::to_string(most));
    EXPECT_EQ(served, probes);
    EXPECT_EQ(called, probes);
    // A call-back has a UDP socket of its own beside its TCP one.
    EXPECT_LE(most, 2 * static_cast<int>(halvic::server::kMaxCalledBack) + 4);
}

}  // namespace
}  // namespace halvic::testing
