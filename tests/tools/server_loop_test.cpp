// halvic-server's poll loop in this process, on a clock the test moves on:
// what happens at its time limits (a client that takes nothing for 30 s, a
// pass that catches up on missed ticks) without waiting for them.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "server.h"
#include "tool_processes.h"

namespace halvic::testing {
namespace {

using server::Server;
using Clock = Server::Clock;

// A server on a free port of 127.0.0.1, run by a thread of its own, whose
// clock is the steady clock plus what the test has added.
class ServerLoop {
public:
    explicit ServerLoop(std::vector<std::string> args) {
        // The far end of --seconds is how the loop ends: the destructor
        // moves the clock past it.
        args.insert(args.begin(), {"halvic-server", "--port", "0", "--seconds", "100000"});
        std::vector<const char *> argv;
        for (const auto &arg : args) argv.push_back(arg.c_str());
        server::Options options;
        std::string error;
        EXPECT_TRUE(server::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error))
            << error;
        platform::SocketAddress at;
        EXPECT_TRUE(server::ResolveBindAddress(options.bind, 0, at, error)) << error;
        server_ = std::make_unique<Server>(options, [this] { return Clock::now() + skew_.load(); });
        opened_ = server_->open(at, error);
        EXPECT_TRUE(opened_) << error;
        if (opened_) thread_ = std::thread([this] { server_->run(); });
    }
    ~ServerLoop() {
        advance(std::chrono::hours(24 * 365));
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return server_->address().port(); }
    void advance(Clock::duration by) { skew_.store(skew_.load() + by); }

private:
    std::atomic<Clock::duration> skew_{Clock::duration::zero()};
    std::unique_ptr<Server> server_;
    bool opened_ = false;
    std::thread thread_;
};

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

}  // namespace
}  // namespace halvic::testing
