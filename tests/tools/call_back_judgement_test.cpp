// What a connect request makes the server do, judged on values: the
// datagram, where it came from, what the server listens on and the
// call-backs already open.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call_backs/call_back_judgement.h"

namespace halvic::server {

// Found by gtest next to the enum, hence outside the unnamed namespace.
void PrintTo(CallBackJudgement::Verdict verdict, std::ostream *out) {
    static const char *const names[] = {"Follow",           "AlreadyCalled", "Refuse",
                                        "RefuseNamedHost",  "RefuseOwnAddress", "NotAnswering",
                                        "NoShareLeft"};
    *out << names[static_cast<int>(verdict)];
}

namespace {

using Verdict = CallBackJudgement::Verdict;

platform::SocketAddress At(const std::string &host, std::uint16_t port) {
    platform::SocketAddress address;
    EXPECT_TRUE(platform::ParseNumericAddress(host, port, address)) << host;
    return address;
}

CallBackJudgement Judge(const std::string &request, const std::vector<OpenCallBack> &open = {}) {
    const std::string datagram = request + '\0';
    return JudgeConnectRequest(reinterpret_cast<const std::uint8_t *>(datagram.data()),
                               datagram.size(), At("127.0.0.1", 41000), {At("127.0.0.1", 3883)},
                               open);
}

struct RefusalCase {
    const char *name;
    std::string request;
    Verdict verdict;
    std::string says;  // part of the line
};

void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal names the sender; only a numeric address that is not the
// sender's is said each time, since a peer can send names and requests
// aimed at this server in any number and they are counted instead.
TEST_P(Refusals, AreSaidOrCountedWithTheSender) {
    const RefusalCase &c = GetParam();
    const CallBackJudgement judged = Judge(c.request);
    EXPECT_EQ(judged.verdict, c.verdict);
    EXPECT_EQ(judged.line.rfind("ignoring connect request from 127.0.0.1:41000: ", 0), 0u)
        << judged.line;
    EXPECT_NE(judged.line.find(c.says), std::string::npos) << judged.line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(RefusalCase{"Malformed", "127.0.0.1", Verdict::Refuse, "Malformed request"},
                      RefusalCase{"LowPort", "127.0.0.1 80", Verdict::Refuse, "Bad port"},
                      RefusalCase{"OtherHost", "10.1.2.3 5000", Verdict::Refuse, "not followed"},
                      RefusalCase{"NamedHost", "localhost 5000", Verdict::RefuseNamedHost,
                                  "not a numeric address"},
                      RefusalCase{"OwnAddress", "127.0.0.1 3883", Verdict::RefuseOwnAddress,
                                  "this server's own address 127.0.0.1:3883"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CallBackJudgement, FollowsToTheSender) {
    const std::vector<OpenCallBack> open = {
        {At("127.0.0.1", 5001), true},  // same host, another target
        {At("127.0.0.2", 5000), true},  // another host
    };
    const CallBackJudgement judged = Judge("127.0.0.1 5000", open);
    ASSERT_EQ(judged.verdict, Verdict::Follow);
    EXPECT_EQ(judged.target.toString(), "127.0.0.1:5000");
    EXPECT_TRUE(judged.line.empty());
}

// A stock client repeats its request until the call-back arrives; while one
// to that target is open the request calls nobody again. But a stock client
// takes a call-back waiting for it before it would ask again, so a request
// for one that has waited unanswered shows that listener is no VRPN client.
TEST(CallBackJudgement, ARequestForAnOpenCallBackIsARepeatUnlessThatOneWaitsUnanswered) {
    for (const bool unanswered : {false, true}) {
        SCOPED_TRACE(unanswered);
        const CallBackJudgement judged = Judge(
            "127.0.0.1 5000", {{At("127.0.0.2", 5000), true}, {At("127.0.0.1", 5000), unanswered}});
        EXPECT_EQ(judged.verdict, unanswered ? Verdict::NotAnswering : Verdict::AlreadyCalled);
        EXPECT_EQ(judged.openIndex, 1u);
        EXPECT_TRUE(judged.line.empty());
    }
}

// Shares, not evictions: a host holding its share, or call-backs holding
// all of theirs, get no more, and whoever holds a slot keeps it.
TEST(CallBackJudgement, CallsBackOnlyWithinTheShares) {
    const auto openTo = [](const std::string &host, std::size_t count, std::uint16_t firstPort) {
        std::vector<OpenCallBack> open;
        for (std::size_t i = 0; i < count; ++i)
            open.push_back({At(host, static_cast<std::uint16_t>(firstPort + i)), false});
        return open;
    };
    const struct {
        const char *name;
        std::vector<OpenCallBack> open;
        Verdict verdict;
        const char *says;
    } cases[] = {
        {"host below its share", openTo("127.0.0.1", kHostShare - 1, 6000), Verdict::Follow, ""},
        {"host at its share", openTo("127.0.0.1", kHostShare, 6000), Verdict::NoShareLeft,
         "its host already holds"},
        {"another host at its share", openTo("127.0.0.2", kHostShare, 6000), Verdict::Follow, ""},
        {"all slots held", [&] {
             auto open = openTo("127.0.0.2", kHostShare, 6000);
             const auto more = openTo("127.0.0.3", kMaxCalledBack - kHostShare, 6000);
             open.insert(open.end(), more.begin(), more.end());
             return open;
         }(),
         Verdict::NoShareLeft, "called-back connections"},
        // The shares in numbers, as users are told them: 64 in all, 32
        // for one host, whatever the constants above come to say.
        {"host at 31", openTo("127.0.0.1", 31, 6000), Verdict::Follow, ""},
        {"host at 32", openTo("127.0.0.1", 32, 6000), Verdict::NoShareLeft,
         "its host already holds 32 of the 64 call-backs"},
        {"63 held by two other hosts", [&] {
             auto open = openTo("127.0.0.2", 32, 6000);
             const auto more = openTo("127.0.0.3", 31, 6000);
             open.insert(open.end(), more.begin(), more.end());
             return open;
         }(),
         Verdict::Follow, ""},
        {"64 held by two other hosts", [&] {
             auto open = openTo("127.0.0.2", 32, 6000);
             const auto more = openTo("127.0.0.3", 32, 6000);
             open.insert(open.end(), more.begin(), more.end());
             return open;
         }(),
         Verdict::NoShareLeft, "already 64 called-back connections"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CallBackJudgement judged = Judge("127.0.0.1 5000", c.open);
        EXPECT_EQ(judged.verdict, c.verdict);
        EXPECT_NE(judged.line.find(c.says), std::string::npos) << judged.line;
    }
}

}  // namespace
}  // namespace halvic::server
