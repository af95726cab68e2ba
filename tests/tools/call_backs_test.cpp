// What CallBacks makes of the requests and of each called-back peer, on a
// clock the test sets: which peers it ends, why, and whether their targets
// are called again.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "call_backs/call_backs.h"
#include "server_core_helpers.h"
#include "vrpn_bytes.h"

namespace halvic::server {
namespace {

using test::Address;
using Clock = CallBacks::Clock;
using std::chrono::seconds;

// The server's side: every call-back it is told to end, it ends.
class CallBacksTest : public ::testing::Test {
protected:
    CallBacksTest() { callBacks.listenAt({Address("127.0.0.1", 3883)}); }

    std::optional<platform::SocketAddress> ask(std::uint16_t port, Clock::time_point at) {
        const std::string request = "127.0.0.1 " + std::to_string(port) + '\0';
        return callBacks.request(reinterpret_cast<const std::uint8_t *>(request.data()),
                                 request.size(), Address("127.0.0.1", 41000), at);
    }
    // Follows a request for `port` at `at`, connected at once.
    CallBacks::Id callBack(std::uint16_t port, Clock::time_point at) {
        const auto target = ask(port, at);
        EXPECT_TRUE(target);
        return callBacks.opened(*target, platform::ConnectState::Connected, at);
    }
    // A session that took a client's cookie and `then` from the peer.
    static Session Heard(const testing::Bytes &then = {}) {
        Session session("iOS0");
        session.start();
        const testing::Bytes bytes = testing::Concat({testing::Cookie(), then});
        std::string error, note;
        session.receive(bytes.data(), bytes.size(), error, note);
        return session;
    }

    std::vector<std::pair<CallBacks::Id, std::string>> ended;
    CallBacks callBacks{[this](CallBacks::Id id, const std::string &why) {
        ended.emplace_back(id, why);
        callBacks.closed(id);
    }};
    const Clock::time_point t0 = Clock::now() + std::chrono::hours(1);
};

// A slow program, a bare connection, a client that pinged once: nothing a
// stock client does at its own pace ends its call-back, however long.
TEST_F(CallBacksTest, APeerAtItsOwnPaceKeepsItsCallBack) {
    callBack(5000, t0);
    const auto answered = callBack(5001, t0);
    callBacks.peerSent(answered, Heard(testing::Ping(0, 0)), t0 + seconds(10));
    EXPECT_FALSE(ask(5000, t0 + seconds(1))) << "a request still on its way is a repeat";
    EXPECT_TRUE(ended.empty());
}

struct AskingAgain {
    const char *name;
    bool answered;       // the peer had spoken before it asked again
    const char *says;
    bool calledAnew;     // the new request is followed at once
    bool refusedLater;   // the target is still refused a while later
};

class AskingAgainTest : public CallBacksTest, public ::testing::WithParamInterface<AskingAgain> {};

// A stock client takes a call-back waiting for it before it would ask
// again, and asks again only once its connection is gone.
TEST_P(AskingAgainTest, EndsTheOldCallBack) {
    const AskingAgain &c = GetParam();
    const auto id = callBack(5000, t0);
    if (c.answered) callBacks.peerSent(id, Heard(), t0);
    const auto again = ask(5000, t0 + seconds(3));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].first, id);
    EXPECT_NE(ended[0].second.find(c.says), std::string::npos) << ended[0].second;
    EXPECT_EQ(again.has_value(), c.calledAnew);
    EXPECT_EQ(!ask(5000, t0 + seconds(30)).has_value(), c.refusedLater);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AskingAgainTest,
    ::testing::Values(AskingAgain{"Unanswered", false, "not a VRPN client; not called back again for 60 s",
                                  false, true},
                      AskingAgain{"Answered", true, "the connection is gone for its client", true,
                                  false}),
    [](const auto &info) { return std::string(info.param.name); });

// Two servers called back into each other: the one that sends reports is
// ended and left alone for ten minutes.
TEST_F(CallBacksTest, APeerThatSendsReportsIsAServerAndIsRefused) {
    const auto id = callBack(5000, t0);
    callBacks.peerSent(id, Heard(testing::Concat({testing::ServerDescriptions("Other0"), testing::Report({1, 2})})), t0);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_NE(ended[0].second.find("a server, not a client; not called back again for 600 s"),
              std::string::npos)
        << ended[0].second;
    EXPECT_FALSE(ask(5000, t0 + seconds(599)));
    EXPECT_TRUE(ask(5000, t0 + seconds(601)));
}

// Closed at once, before a byte, three times in a row: no stock client
// does that. Closed after speaking, or once, is nothing against it.
TEST_F(CallBacksTest, ATargetThatClosesAtOnceOverAndOverIsRefused) {
    auto at = t0;
    for (int i = 0; i < CallBackLimiter::kClosesAtOnce; ++i) {
        at += seconds(10);  // past the target's budget of call-backs
        const auto id = callBack(5000, at);
        callBacks.peerClosed(id, at);
        callBacks.closed(id);
    }
    EXPECT_FALSE(ask(5000, at + seconds(30)));
    EXPECT_TRUE(ask(5000, at + seconds(61)));

    at += seconds(100);
    for (int i = 0; i < 2 * CallBackLimiter::kClosesAtOnce; ++i) {
        at += seconds(10);
        const auto id = callBack(5001, at);
        callBacks.peerSent(id, Heard(), at);
        callBacks.peerClosed(id, at);
        callBacks.closed(id);
    }
    EXPECT_TRUE(ask(5001, at + seconds(10)));
}

}  // namespace
}  // namespace halvic::server
