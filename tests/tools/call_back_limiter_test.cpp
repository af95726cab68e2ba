// How often halvic-server calls back a host or a target, and how its table
// of sources stays bounded.
#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "call_backs/call_back_limiter.h"
#include "server_core_helpers.h"

namespace halvic::server {

// Found by gtest next to the enum, hence outside the unnamed namespace.
void PrintTo(CallBackLimiter::Verdict verdict, std::ostream *out) {
    switch (verdict) {
    case CallBackLimiter::Verdict::Allowed: *out << "Allowed"; return;
    case CallBackLimiter::Verdict::HostSpent: *out << "HostSpent"; return;
    case CallBackLimiter::Verdict::TargetSpent: *out << "TargetSpent"; return;
    case CallBackLimiter::Verdict::TargetRefused: *out << "TargetRefused"; return;
    }
    *out << "Verdict " << static_cast<int>(verdict);
}

namespace {

using test::Address;

using Verdict = CallBackLimiter::Verdict;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CallBackLimits, EachTargetTwiceThenOnceEveryFiveSeconds) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    const auto a = Address("127.0.0.1", 5000);
    EXPECT_EQ(limiter.allow(a, t0), Verdict::Allowed);
    EXPECT_EQ(limiter.allow(a, t0), Verdict::Allowed);
    EXPECT_EQ(limiter.allow(a, t0), Verdict::TargetSpent);
    EXPECT_EQ(limiter.allow(Address("127.0.0.1", 5001), t0), Verdict::Allowed)
        << "another port of that host has its own budget";
    EXPECT_EQ(limiter.allow(a, t0 + seconds(4)), Verdict::TargetSpent);
    EXPECT_EQ(limiter.allow(a, t0 + milliseconds(5100)), Verdict::Allowed);
}

TEST(CallBackLimits, AHostsBudgetIsSpentOnlyByCallBacksThatCameToNothing) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    // Clients, or call-backs still open, never use it up.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(limiter.allow(Address("127.0.0.1", static_cast<std::uint16_t>(7000 + i)), t0),
                  Verdict::Allowed)
            << i;
    }
    // Silent listeners on new ports: a few failures, then two a second.
    for (int i = 0; i < 20; ++i) {
        limiter.provedNoClient(Address("127.0.0.1", static_cast<std::uint16_t>(7000 + i)),
                               CallBackLimiter::kNoClientRefusal, t0);
    }
    EXPECT_EQ(limiter.allow(Address("127.0.0.1", 8000), t0), Verdict::HostSpent);
    EXPECT_EQ(limiter.allow(Address("127.0.0.2", 8000), t0), Verdict::Allowed)
        << "another host has its own allowance";
    // From kBurst below zero, back to one token takes (kBurst + 1) / kPerSecond.
    EXPECT_EQ(limiter.allow(Address("127.0.0.1", 8001), t0 + milliseconds(2400)),
              Verdict::HostSpent);
    EXPECT_EQ(limiter.allow(Address("127.0.0.1", 8002), t0 + milliseconds(2600)),
              Verdict::Allowed);
}

// A listener that closes every call-back at once, before a byte, is
// refused after a few in a row; one that spoke in between starts counting
// anew, so a client that once closed early is never refused for it.
TEST(CallBackLimits, ATargetThatClosesAtOnceOverAndOverIsRefused) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now() + std::chrono::hours(1);
    const auto closer = Address("127.0.0.2", 5000), client = Address("127.0.0.2", 5001);
    for (int i = 1; i < CallBackLimiter::kClosesAtOnce; ++i)
        EXPECT_FALSE(limiter.closedAtOnce(closer, t0)) << i;
    EXPECT_TRUE(limiter.closedAtOnce(closer, t0));
    EXPECT_EQ(limiter.allow(closer, t0 + seconds(59)), Verdict::TargetRefused);
    EXPECT_EQ(limiter.allow(closer, t0 + seconds(61)), Verdict::Allowed);

    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i < CallBackLimiter::kClosesAtOnce; ++i)
            EXPECT_FALSE(limiter.closedAtOnce(client, t0 + seconds(round * 10)));
        limiter.answered(client, t0 + seconds(round * 10));
    }
    EXPECT_NE(limiter.allow(client, t0 + seconds(30)), Verdict::TargetRefused);
}

TEST(CallBackLimits, ATargetThatWasNoClientIsRefusedForAWhile) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    const auto server = Address("127.0.0.1", 3883), silent = Address("127.0.0.1", 4000);
    ASSERT_EQ(limiter.allow(server, t0), Verdict::Allowed);
    ASSERT_EQ(limiter.allow(silent, t0), Verdict::Allowed);
    limiter.provedNoClient(server, CallBackLimiter::kServerRefusal, t0);
    limiter.provedNoClient(silent, CallBackLimiter::kNoClientRefusal, t0);
    EXPECT_EQ(limiter.allow(silent, t0 + seconds(59)), Verdict::TargetRefused);
    EXPECT_EQ(limiter.allow(silent, t0 + seconds(61)), Verdict::Allowed);
    EXPECT_EQ(limiter.allow(server, t0 + seconds(599)), Verdict::TargetRefused);
    EXPECT_EQ(limiter.allow(server, t0 + seconds(601)), Verdict::Allowed);
}

// Two call-backs to one target may end apart (one speaks as a server, the
// other then closes at once or says nothing): whatever ends later, a
// shorter refusal never cuts a longer one short.
TEST(CallBackLimits, AShorterRefusalLaterNeverEndsALongerOne) {
    const auto t0 = CallBackLimiter::Clock::now() + std::chrono::hours(1);
    const auto server = Address("127.0.0.1", 3883);
    const struct {
        const char *name;
        void (*refuseAgain)(CallBackLimiter &, const platform::SocketAddress &,
                            CallBackLimiter::Clock::time_point);
    } laterEnds[] = {
        {"no client",
         [](CallBackLimiter &limiter, const platform::SocketAddress &target,
            CallBackLimiter::Clock::time_point at) {
             limiter.provedNoClient(target, CallBackLimiter::kNoClientRefusal, at);
         }},
        {"closed at once",
         [](CallBackLimiter &limiter, const platform::SocketAddress &target,
            CallBackLimiter::Clock::time_point at) {
             for (int i = 0; i < CallBackLimiter::kClosesAtOnce; ++i)
                 limiter.closedAtOnce(target, at);
         }},
    };
    for (const auto &later : laterEnds) {
        SCOPED_TRACE(later.name);
        CallBackLimiter limiter;
        limiter.provedNoClient(server, CallBackLimiter::kServerRefusal, t0);
        later.refuseAgain(limiter, server, t0 + seconds(10));
        EXPECT_EQ(limiter.allow(server, t0 + seconds(120)), Verdict::TargetRefused);
        EXPECT_EQ(limiter.allow(server, t0 + seconds(599)), Verdict::TargetRefused);
        EXPECT_EQ(limiter.allow(server, t0 + seconds(601)), Verdict::Allowed);
    }
}

TEST(CallBackLimits, ManySourcesStayWithinTheTable) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    // Each source once, far more sources than remembered: all get their first.
    for (std::size_t i = 0; i < 3 * CallBackLimiter::kTargets; ++i) {
        const std::string host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        EXPECT_EQ(limiter.allow(Address(host, 5000), t0 + milliseconds(i)), Verdict::Allowed)
            << host;
    }
    const auto last = Address("127.0.0.9", 5000);
    const auto now = t0 + seconds(10);
    for (int i = 0; i < 10; ++i) limiter.provedNoClient(last, CallBackLimiter::kNoClientRefusal, now);
    EXPECT_EQ(limiter.allow(Address("127.0.0.9", 5001), now), Verdict::HostSpent)
        << "a recent source is not the one forgotten";
}

// With the table full, a new source takes the place of the one idle the
// longest: the sources heard from most recently are still remembered.
TEST(CallBackLimits, AFullTableForgetsTheLongestIdleSource) {
    using std::chrono::microseconds;
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    const auto source = [](std::size_t i) {
        return Address("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 5000);
    };
    const auto failed = [&](const platform::SocketAddress &host, CallBackLimiter::Clock::time_point at) {
        for (int k = 0; k < static_cast<int>(CallBackLimiter::kBurst); ++k)
            limiter.provedNoClient(host, CallBackLimiter::kNoClientRefusal, at);
    };
    const auto otherPort = [](platform::SocketAddress host) {
        host.setPort(6000);
        return host;
    };
    // Every source spends its whole allowance on failures, one microsecond apart.
    for (std::size_t i = 0; i < CallBackLimiter::kSources; ++i) {
        failed(source(i), t0 + microseconds(i));
        ASSERT_EQ(limiter.allow(otherPort(source(i)), t0 + microseconds(i)),
                  CallBackLimiter::Verdict::HostSpent)
            << i;
    }
    const auto t1 = t0 + microseconds(CallBackLimiter::kSources);
    const auto newcomer = Address("127.0.0.9", 5000);
    failed(newcomer, t1);
    // One more newcomer: source 1 goes now, never the newcomer before it.
    EXPECT_EQ(limiter.allow(Address("127.0.0.10", 5000), t1), CallBackLimiter::Verdict::Allowed);
    EXPECT_EQ(limiter.allow(otherPort(newcomer), t1), CallBackLimiter::Verdict::HostSpent)
        << "the newest source was forgotten";
    EXPECT_EQ(limiter.allow(otherPort(source(CallBackLimiter::kSources - 1)), t1),
              CallBackLimiter::Verdict::HostSpent)
        << "a recent source was forgotten";
    // The two longest idle were forgotten, and start afresh.
    EXPECT_EQ(limiter.allow(otherPort(source(0)), t1), CallBackLimiter::Verdict::Allowed);
}

}  // namespace
}  // namespace halvic::server
