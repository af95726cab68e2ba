// halvic-server's call-backs in its real loop, on a clock the test moves
// on: what makes a target refused for 60 s and what does not, and which
// connections count against the call-backs' share of the slots. Some
// cases follow the server's lines, which it tells at 20 a second for the
// whole process: each case runs in a process of its own, as ctest runs it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_loop.h"
#include "tool_processes.h"
#include "vrpn_bytes.h"

namespace halvic::testing {
namespace {

void AskForCallBack(const ServerLoop &loop, std::uint16_t port) {
    SendDatagram("127.0.0.1", loop.port(), "127.0.0.1 " + std::to_string(port) + '\0');
}

// Waits until `text` occurs at least `times` in what the server has said.
bool SaidTimes(const StderrCapture &errors, const std::string &text, std::size_t times) {
    const auto deadline = Clock::now() + 10s;
    while (Occurrences(errors.written(), text) < times) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What the target does with each call-back it gets.
enum class Target {
    SendsNoVrpn,   // answers the cookie with bytes no VRPN client sends
    NotListening,  // nothing listens there: the connect fails
    ClosesAtOnce,  // closes before sending a byte, within the second
    ClosesLater,   // closes before sending a byte, 1.5 s after the connect
};

struct EvidenceCase {
    const char *name;
    Target target;
    int callBacks;  // how many call-backs it gets so, 10 s apart
    bool refused;   // and then is not called back for 60 s, but after
};

void PrintTo(const EvidenceCase &c, std::ostream *out) { *out << c.name; }

class CallBackEvidence : public ::testing::TestWithParam<EvidenceCase> {};

// A target is refused on evidence that it is no VRPN client, and only on
// that: a close at once before a byte is evidence from the third in a row,
// a close after a second is none.
TEST_P(CallBackEvidence, RefusesTheTargetFor60sOrNotAtAll) {
    const EvidenceCase &c = GetParam();
    StderrCapture errors;
    ServerLoop loop({"--sequence"});
    Listener listener, control;
    const bool listening = c.target != Target::NotListening;
    const std::uint16_t port = listening ? listener.port : PickFreePort();
    ASSERT_NE(port, 0);
    const std::string callingBack = "calling back 127.0.0.1:" + std::to_string(port) + "\n";
    std::size_t callsMade = 0;
    // Whether the target is called back on the request just sent; where
    // nothing listens, the server's line says it (said by then when the
    // wait is short: a later request's call-back was seen).
    const auto calledBack = [&](std::chrono::milliseconds wait) {
        if (listening) return listener.accept(wait).valid();
        return wait < 1s ? Occurrences(errors.written(), callingBack) > callsMade
                         : SaidTimes(errors, callingBack, callsMade + 1);
    };

    for (int i = 0; i < c.callBacks; ++i) {
        if (i > 0) loop.advance(10s);  // past the target's own budget
        AskForCallBack(loop, port);
        if (!listening) {
            ASSERT_TRUE(SaidTimes(errors, callingBack, ++callsMade)) << errors.written();
            ASSERT_TRUE(SaidTimes(errors, "call-back failed", callsMade)) << errors.written();
            continue;
        }
        platform::Socket accepted = listener.accept(10s);
        ASSERT_TRUE(accepted.valid()) << "call-back " << i << ": " << errors.written();
        ++callsMade;
        RawPeer peer(std::move(accepted));
        std::vector<std::uint8_t> cookie;
        ASSERT_TRUE(peer.readExactly(vrpn::wire::kCookieSize, cookie, 10s));
        if (c.target == Target::SendsNoVrpn) {
            const std::string http = "HTTP/1.1 400 Bad Request\r\n\r\n";
            ASSERT_TRUE(peer.sendAll(std::vector<std::uint8_t>(http.begin(), http.end())));
            ASSERT_TRUE(peer.waitForClose(10s)) << errors.written();
            continue;
        }
        if (c.target == Target::ClosesLater) loop.advance(1500ms);
        peer.socket().close();
        // The server has seen the close before the clock moves on.
        ASSERT_TRUE(SaidTimes(errors, "127.0.0.1:" + std::to_string(port) + ": disconnected",
                              static_cast<std::size_t>(i + 1)))
            << errors.written();
    }

    loop.advance(30s);
    AskForCallBack(loop, port);
    // Requests are judged in their order: once the control target's has
    // been followed, the one before it has been judged too.
    AskForCallBack(loop, control.port);
    ASSERT_TRUE(control.accept(10s).valid()) << errors.written();
    if (!listening) {
        ASSERT_TRUE(SaidTimes(errors, "calling back 127.0.0.1:" + std::to_string(control.port), 1))
            << errors.written();
    }
    EXPECT_EQ(calledBack(c.refused ? 200ms : 10s), !c.refused) << errors.written();
    if (!c.refused) return;

    loop.advance(31s);
    AskForCallBack(loop, port);
    EXPECT_TRUE(calledBack(10s)) << "still refused after 60 s: " << errors.written();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallBackEvidence,
    ::testing::Values(EvidenceCase{"NotVrpnBytes", Target::SendsNoVrpn, 1, true},
                      EvidenceCase{"FailedConnect", Target::NotListening, 1, true},
                      EvidenceCase{"ThreeClosesAtOnce", Target::ClosesAtOnce, 3, true},
                      EvidenceCase{"TwoClosesAtOnce", Target::ClosesAtOnce, 2, false},
                      EvidenceCase{"ThreeClosesAfterASecond", Target::ClosesLater, 3, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A peer that spoke is a client, however soon it closes: its closes cost
// its host nothing, and the host's next request is followed. (Ten call-backs
// that came to nothing within a second would have spent it.)
TEST(CallBackEvidence, ClientsThatSpeakAndCloseAtOnceSpendNothingOfTheirHost) {
    ServerLoop loop({"--sequence"});
    for (int i = 0; i < 10; ++i) {
        Listener listener;
        AskForCallBack(loop, listener.port);
        platform::Socket accepted = listener.accept(10s);
        ASSERT_TRUE(accepted.valid()) << "call-back " << i;
        RawPeer peer(std::move(accepted));
        ASSERT_TRUE(peer.handshake(10s)) << "call-back " << i;
    }
    Listener last;
    AskForCallBack(loop, last.port);
    EXPECT_TRUE(last.accept(10s).valid());
}

// Clients that connected to the TCP port hold none of the call-backs'
// share, neither of their host's nor of all: with 64 of them from this
// host a call-back to it is still made.
TEST(CallBackSlots, TcpClientsHoldNoneOfTheCallBacksShare) {
    ServerLoop loop({"--sequence", "--rate", "10"});
    std::vector<std::unique_ptr<RawPeer>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<RawPeer>(loop.port()));
        ASSERT_TRUE(clients.back()->handshake(10s)) << "client " << i;
    }
    Listener listener;
    AskForCallBack(loop, listener.port);
    EXPECT_TRUE(listener.accept(10s).valid());
}

}  // namespace
}  // namespace halvic::testing
