// The attacks that used to take halvic-server down for everyone, each
// against the real binary over loopback: call-backs aimed at the server
// itself, a connect request naming a host while name lookups hang, and a
// crowd of clients that never read. Each test prints what it measured
// (slots taken, memory, the longest gap a well-behaved reader saw).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// A figure from /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(int pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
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

// Each source gets a few call-backs at once; more requests from it wait,
// so a stream of them cannot fill the slots.
TEST(CallBackFlood, AFewCallBacksPerSourceAtOnce) {
    ServerProcess server({"--constant", "1"});
    std::vector<std::unique_ptr<Listener>> targets;
    for (int i = 0; i < 12; ++i) targets.push_back(std::make_unique<Listener>());
    for (const auto &target : targets)
        SendDatagram("127.0.0.1", server.port, "127.0.0.1 " + std::to_string(target->port) + '\0');
    // The accepted call-backs never answer the cookie, so they stay pending.
    std::vector<platform::Socket> accepted;
    const auto deadline = Clock::now() + 1500ms;
    while (Clock::now() < deadline) {
        for (const auto &target : targets) {
            platform::Socket s = target->accept(5ms);
            if (s.valid()) accepted.push_back(std::move(s));
        }
    }
    EXPECT_GE(accepted.size(), 1u);
    EXPECT_LE(accepted.size(), 4u);
    EXPECT_NE(server.process->errors().find("too many call-backs"), std::string::npos)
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
    if (StatusKiB(pid, "VmRSS") < 0) GTEST_SKIP() << "no /proc here";
    RawPeer reader(server.port);
    ASSERT_TRUE(reader.handshake());
    ASSERT_TRUE(WatchReports(reader, 200ms).ok);
    const long baseline = StatusKiB(pid, "VmRSS");

    std::vector<std::unique_ptr<RawPeer>> stalled;
    for (int i = 0; i < 100; ++i) {
        stalled.push_back(std::make_unique<RawPeer>(server.port));
        ASSERT_TRUE(stalled.back()->handshake()) << i;
    }
    // Long enough for each stalled client to be sent 7 MB: more than the
    // kernel will buffer for it (about 4 MB on Linux by default).
    const ReportFlow flow = WatchReports(reader, 8s);
    const long peak = StatusKiB(pid, "VmHWM");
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

}  // namespace
}  // namespace halvic::testing
