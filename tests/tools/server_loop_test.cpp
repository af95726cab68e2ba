// halvic-server's poll loop in this process, on a clock the test moves on:
// what happens at its time limits (a client that takes nothing for 30 s, a
// pass that catches up on missed ticks) without waiting for them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reports/dropped_reports.h"
#include "server_loop.h"
#include "tool_processes.h"

namespace halvic::testing {
namespace {

// Reads for `duration`; true when the peer was not closed meanwhile. What
// is read is thrown away, so the server's sends go on.
bool KeptFor(RawPeer &peer, std::chrono::milliseconds duration) {
    return !peer.waitForClose(duration);
}

// The stall limit, 30 s, met on the server's clock: a client whose socket
// has taken no byte for that long is dropped; one that took some just
// before is not.
TEST(ServerStallLimit, DropsAClientThatTookNothingFor30sAndNotOneThatTookSomeJustBefore) {
    // Fast enough to fill both kernel buffers within a fraction of a second.
    ServerLoop loop({"--sequence", "--rate", "10000"});
    RawPeer stalled(loop.port()), reading(loop.port());
    ASSERT_TRUE(stalled.handshake());
    ASSERT_TRUE(reading.handshake());
    std::this_thread::sleep_for(1500ms);  // neither reads: their sends block

    loop.advance(26s);
    std::this_thread::sleep_for(200ms);
    // Some 27.5 s since either took a byte: both still served. This one
    // reads for a moment, so the server's socket takes bytes again.
    ASSERT_TRUE(KeptFor(reading, 300ms)) << "dropped before the limit";
    std::this_thread::sleep_for(1000ms);  // and stops again

    loop.advance(4s);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(stalled.waitForClose(10s)) << "not dropped after more than 30 s";
    EXPECT_TRUE(KeptFor(reading, 500ms)) << "dropped some 4 s after its last byte";
}

// A call-back whose peer has said nothing at all, as a program that asked
// and has not reached its first mainloop() yet: kept past the 5 s a client
// connecting to the TCP port has, ended at the stall limit, and its target
// called back again at once when it asks.
TEST(ServerCallBackLimit, ASilentCallBackEndsAt30sAndItsTargetIsCalledAgain) {
    ServerLoop loop({"--sequence"});
    Listener client;
    const std::string request = "127.0.0.1 " + std::to_string(client.port) + '\0';
    SendDatagram("127.0.0.1", loop.port(), request);
    platform::Socket accepted = client.accept(10s);
    ASSERT_TRUE(accepted.valid());
    RawPeer silent(std::move(accepted));
    // The server's cookie: the connection is the server's from here on, so
    // its time counts from before the clock moves.
    std::vector<std::uint8_t> cookie;
    ASSERT_TRUE(silent.readExactly(vrpn::wire::kCookieSize, cookie, 10s));

    loop.advance(29s);
    EXPECT_TRUE(KeptFor(silent, 500ms)) << "ended before the limit";
    loop.advance(2s);
    EXPECT_TRUE(silent.waitForClose(10s)) << "kept past the limit";
    SendDatagram("127.0.0.1", loop.port(), request);
    EXPECT_TRUE(client.accept(10s).valid()) << "refused after saying nothing";
}

// A pass that catches up on many missed ticks queues them all at once; a
// reader that keeps up gets every one, not the newest after coalescing.
TEST(ServerCatchUp, AReaderThatKeepsUpLosesNoReportToABurst) {
    ServerLoop loop({"--sequence", "--rate", "2000"});
    RawPeer peer(loop.port());
    ASSERT_TRUE(peer.handshake());
    ReceivedMessage report;
    ASSERT_TRUE(peer.readUntilType(server::kAnalogTypeId, report, 5s));
    double previous = ReportValues(report).at(0);
    int read = 0;
    const auto readSome = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(peer.readUntilType(server::kAnalogTypeId, report, 5s)) << "report " << read;
            const double value = ReportValues(report).at(0);
            ASSERT_EQ(value, previous + 1) << "after report " << read;
            previous = value;
            ++read;
        }
    };
    readSome(100);
    // 400 ms of ticks in one pass: 800 reports, 70 KB, twice the
    // coalescing bound; below the lag after which ticks are skipped.
    loop.advance(400ms);
    readSome(1500);
}

// A stall of a second on the server's clock (a stopped process, a machine
// that slept): the reports it missed are skipped, not sent in one burst.
TEST(ServerStall, TheReportsASecondsStallMissedAreSkippedNotSentAtOnce) {
    ServerLoop loop({"--sequence", "--rate", "1000"});
    RawPeer peer(loop.port());
    ASSERT_TRUE(peer.handshake());
    ReceivedMessage report;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(peer.readUntilType(server::kAnalogTypeId, report, 5s));
    loop.advance(1s);
    // Each report's stamp is the wall-clock time it was made at.
    std::vector<std::int64_t> made;
    for (int i = 0; i < 1200; ++i) {
        ASSERT_TRUE(peer.readUntilType(server::kAnalogTypeId, report, 5s)) << "report " << i;
        made.push_back(std::int64_t(report.header.seconds) * 1000000 + report.header.microseconds);
    }
    // The most made within 5 ms of each other: the thousand missed ones
    // when they are all sent at once. A server thread that falls behind on
    // a busy machine catches up on at most 500 ms of reports in a burst.
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; first < made.size(); ++first) {
        while (last < made.size() && made[last] - made[first] < 5000) ++last;
        most = std::max(most, last - first);
    }
    EXPECT_LT(most, 750u);
}

// The line about reports lost to coalescing, against what the slow client
// lost in all (said when it goes): each line counts only what no earlier
// line told.
TEST(ServerDroppedReports, EachLineCountsOnlyWhatNoEarlierLineTold) {
    StderrCapture errors;
    const std::regex told("not keeping up; ([0-9]+) queued reports dropped");
    const auto countsIn = [&](const std::string &text) {
        std::vector<std::uint64_t> counts;
        for (std::sregex_iterator it(text.begin(), text.end(), told), end; it != end; ++it)
            counts.push_back(std::stoull((*it)[1]));
        return counts;
    };
    const auto toldCounts = [&] { return countsIn(errors.written()); };
    const auto waitForLines = [&](std::size_t lines) {
        for (int i = 0; i < 500 && toldCounts().size() < lines; ++i)
            std::this_thread::sleep_for(20ms);
        return toldCounts().size() >= lines;
    };
    {
        // Fast enough to fill both kernel buffers within a fraction of a
        // second, so that reports are coalesced away all along.
        ServerLoop loop({"--sequence", "--rate", "10000"});
        auto stalled = std::make_unique<RawPeer>(loop.port());
        ASSERT_TRUE(stalled->handshake());
        ASSERT_TRUE(waitForLines(1)) << errors.written();
        for (std::size_t line = 2; line <= 3; ++line) {
            std::this_thread::sleep_for(300ms);  // more lost meanwhile
            loop.advance(server::DroppedReports::kInterval);
            ASSERT_TRUE(waitForLines(line)) << errors.written();
        }
        stalled.reset();
        const std::regex gone("queued reports were dropped for newer ones while it was slow");
        for (int i = 0; i < 500 && !std::regex_search(errors.written(), gone); ++i)
            std::this_thread::sleep_for(20ms);
    }
    const std::string text = errors.finish();
    std::smatch total;
    ASSERT_TRUE(std::regex_search(
        text, total, std::regex("\\(([0-9]+) queued reports were dropped for newer ones")))
        << text;
    std::uint64_t sum = 0;
    for (const auto count : countsIn(text)) sum += count;
    EXPECT_GT(sum, 0u) << text;
    EXPECT_LE(sum, std::stoull(total[1])) << text;
}

}  // namespace
}  // namespace halvic::testing
