// The server's parsers and its per-client session, without sockets.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call_back_limiter.h"
#include "connect_request.h"
#include "nan_text.h"
#include "number_options.h"
#include "options.h"
#include "replay_file.h"
#include "report_source.h"
#include "session.h"
#include "values.h"
#include "vrpn_bytes.h"

namespace halvic::server {

// Found by gtest next to the enum, hence outside the unnamed namespace.
void PrintTo(CallBackLimiter::Verdict verdict, std::ostream *out) {
    switch (verdict) {
    case CallBackLimiter::Verdict::Allowed: *out << "Allowed"; return;
    case CallBackLimiter::Verdict::HostBusy: *out << "HostBusy"; return;
    case CallBackLimiter::Verdict::HostSpent: *out << "HostSpent"; return;
    case CallBackLimiter::Verdict::TargetSpent: *out << "TargetSpent"; return;
    case CallBackLimiter::Verdict::TargetRefused: *out << "TargetRefused"; return;
    }
    *out << "Verdict " << static_cast<int>(verdict);
}

namespace {

using halvic::testing::Bytes;
using halvic::testing::Description;
using halvic::testing::Ping;

// ---- connect requests ----------------------------------------------------------

struct RequestCase {
    std::string text;  // NUL bytes written as \0 in the literal
    bool accepted;
    std::string host;
    std::uint16_t port;
    std::string reason;  // start of the error when refused
};

// The request's text, its NUL bytes shown as \0.
void PrintTo(const RequestCase &c, std::ostream *out) {
    *out << '"';
    for (char ch : c.text) {
        if (ch == '\0') {
            *out << "\\0";
        } else {
            *out << ch;
        }
    }
    *out << '"';
}

class ConnectRequestParsing : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ConnectRequestParsing, JudgesLikeAStockServer) {
    const RequestCase &c = GetParam();
    ConnectRequest request;
    std::string error;
    const bool ok = ParseConnectRequest(reinterpret_cast<const std::uint8_t *>(c.text.data()),
                                        c.text.size(), request, error);
    ASSERT_EQ(ok, c.accepted) << error;
    if (ok) {
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.port, c.port);
    } else {
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    }
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectRequestParsing,
    ::testing::Values(
        RequestCase{"127.0.0.1 55333\0"s, true, "127.0.0.1", 55333, ""},
        RequestCase{"127.0.0.1 55333"s, true, "127.0.0.1", 55333, ""},
        RequestCase{"localhost 4001\0garbage after the NUL"s, true, "localhost", 4001, ""},
        RequestCase{"127.0.0.1 1024\n"s, true, "127.0.0.1", 1024, ""},
        RequestCase{"127.0.0.1 1023\0"s, false, "", 0, "Bad port"},
        RequestCase{"127.0.0.1 0\0"s, false, "", 0, "Bad port"},
        RequestCase{"127.0.0.1 65536\0"s, false, "", 0, "Bad port"},
        RequestCase{"127.0.0.1 99999999999999999999\0"s, false, "", 0, "Bad port"},
        RequestCase{"127.0.0.1\0"s, false, "", 0, "Malformed"},
        RequestCase{"127.0.0.1 \0"s, false, "", 0, "Malformed"},
        RequestCase{" 4000\0"s, false, "", 0, "Malformed"},
        RequestCase{""s, false, "", 0, "Malformed"},
        RequestCase{"\0\0\0\0"s, false, "", 0, "Malformed"},
        RequestCase{"127.0.0.1 4000x\0"s, false, "", 0, "Malformed"},
        RequestCase{"127.0.0.1 4000 5000\0"s, false, "", 0, "Malformed"},
        RequestCase{"127.0.0.1 -4000\0"s, false, "", 0, "Malformed"},
        RequestCase{"host;rm 4000\0"s, false, "", 0, "Bad hostname"},
        RequestCase{"::1 4000\0"s, false, "", 0, "Bad hostname"},
        RequestCase{"a_b 4000\0"s, false, "", 0, "Bad hostname"}));

TEST(ConnectRequestParsing, LooksOnlyAtTheFirst199Bytes) {
    std::string text = "127.0.0.1 4000";
    text.append(kMaxConnectRequest - text.size(), ' ');
    text += "junk beyond what a stock server reads";
    ConnectRequest request;
    std::string error;
    EXPECT_TRUE(ParseConnectRequest(reinterpret_cast<const std::uint8_t *>(text.data()),
                                    text.size(), request, error))
        << error;
}

platform::SocketAddress Address(const std::string &host, std::uint16_t port) {
    platform::SocketAddress address;
    EXPECT_TRUE(platform::ParseNumericAddress(host, port, address)) << host;
    return address;
}

TEST(CallBack, GoesToTheDatagramSourceWithTheNamedPort) {
    platform::SocketAddress target;
    std::string error;
    ASSERT_TRUE(CallBackAddress({"127.0.0.1", 5000}, Address("127.0.0.1", 41000), target, error))
        << error;
    EXPECT_EQ(target.toString(), "127.0.0.1:5000");
}

TEST(CallBack, RefusesNamesWithoutLookingThemUp) {
    platform::SocketAddress target;
    std::string error;
    // Even the name of the source itself: resolving it would block the loop.
    EXPECT_FALSE(CallBackAddress({"localhost", 5001}, Address("127.0.0.1", 41000), target, error));
    EXPECT_NE(error.find("not a numeric address"), std::string::npos) << error;
}

TEST(CallBack, RefusesAHostOtherThanTheSource) {
    platform::SocketAddress target;
    std::string error;
    EXPECT_FALSE(CallBackAddress({"127.0.0.2", 5000}, Address("127.0.0.1", 41000), target, error));
    EXPECT_NE(error.find("not followed"), std::string::npos) << error;
    EXPECT_FALSE(CallBackAddress({"10.1.2.3", 5000}, Address("127.0.0.1", 41000), target, error));
    EXPECT_FALSE(CallBackAddress({"localhost", 5000}, Address("127.0.0.9", 41000), target, error));
    EXPECT_FALSE(CallBackAddress({"no.such.host.invalid", 5000}, Address("127.0.0.1", 41000),
                                 target, error));
}

struct OwnAddressCase {
    std::string listening;  // as bound
    std::string target;
    std::uint16_t targetPort;  // 0: the listening port
    bool own;
};

void PrintTo(const OwnAddressCase &c, std::ostream *out) {
    *out << c.target << " against " << c.listening;
}

class OwnAddress : public ::testing::TestWithParam<OwnAddressCase> {};

TEST_P(OwnAddress, ACallBackThereWouldReachThisServer) {
    const OwnAddressCase &c = GetParam();
    if (c.listening.find(':') != std::string::npos || c.target.find(':') != std::string::npos) {
        platform::Socket probe;
        std::string ignored;
        if (!probe.bindUdp(Address("::1", 0), ignored)) GTEST_SKIP() << "no IPv6 loopback";
    }
    const std::uint16_t port = 40123;
    const std::vector<platform::SocketAddress> listening = {Address(c.listening, port)};
    EXPECT_EQ(ListensAt(listening, Address(c.target, c.targetPort ? c.targetPort : port)), c.own);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnAddress,
    ::testing::Values(OwnAddressCase{"127.0.0.1", "127.0.0.1", 0, true},
                      OwnAddressCase{"127.0.0.1", "127.0.0.1", 40124, false},
                      OwnAddressCase{"127.0.0.1", "127.0.0.2", 0, false},
                      OwnAddressCase{"127.0.0.1", "::ffff:127.0.0.1", 0, true},
                      // A wildcard bind listens on every local address...
                      OwnAddressCase{"0.0.0.0", "127.0.0.1", 0, true},
                      OwnAddressCase{"0.0.0.0", "127.0.0.2", 0, true},
                      OwnAddressCase{"0.0.0.0", "::ffff:127.0.0.1", 0, true},
                      // ...but not on another host's (TEST-NET-1 is nobody's).
                      OwnAddressCase{"0.0.0.0", "192.0.2.1", 0, false},
                      OwnAddressCase{"::1", "::1", 0, true},
                      OwnAddressCase{"::", "::1", 0, true},
                      OwnAddressCase{"::", "::1", 40124, false},
                      OwnAddressCase{"::", "2001:db8::1", 0, false}));

using Verdict = CallBackLimiter::Verdict;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CallBackLimits, EachTargetTwiceThenOnceEveryFiveSeconds) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    const auto a = Address("127.0.0.1", 5000);
    EXPECT_EQ(limiter.allow(a, 0, t0), Verdict::Allowed);
    EXPECT_EQ(limiter.allow(a, 0, t0), Verdict::Allowed);
    EXPECT_EQ(limiter.allow(a, 0, t0), Verdict::TargetSpent);
    EXPECT_EQ(limiter.allow(Address("127.0.0.1", 5001), 0, t0), Verdict::Allowed)
        << "another port of that host has its own budget";
    EXPECT_EQ(limiter.allow(a, 0, t0 + seconds(4)), Verdict::TargetSpent);
    EXPECT_EQ(limiter.allow(a, 0, t0 + milliseconds(5100)), Verdict::Allowed);
}

TEST(CallBackLimits, AHostsBudgetIsSpentOnlyByCallBacksThatCameToNothing) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    // Clients, or call-backs still on probation, never use it up.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(limiter.allow(Address("127.0.0.1", static_cast<std::uint16_t>(7000 + i)), 0, t0),
                  Verdict::Allowed)
            << i;
    }
    // Silent listeners on new ports: a few failures, then two a second.
    for (int i = 0; i < 20; ++i) {
        limiter.provedNoClient(Address("127.0.0.1", static_cast<std::uint16_t>(7000 + i)),
                               CallBackLimiter::kNoClientRefusal, t0);
    }
    EXPECT_EQ(limiter.allow(Address("127.0.0.1", 8000), 0, t0), Verdict::HostSpent);
    EXPECT_EQ(limiter.allow(Address("127.0.0.2", 8000), 0, t0), Verdict::Allowed)
        << "another host has its own allowance";
    // From kBurst below zero, back to one token takes (kBurst + 1) / kPerSecond.
    EXPECT_EQ(limiter.allow(Address("127.0.0.1", 8001), 0, t0 + milliseconds(2400)),
              Verdict::HostSpent);
    EXPECT_EQ(limiter.allow(Address("127.0.0.1", 8002), 0, t0 + milliseconds(2600)),
              Verdict::Allowed);
}

TEST(CallBackLimits, AHostWithThatManyOnProbationGetsNoMoreHoweverLongItWaited) {
    CallBackLimiter limiter;
    const auto later = CallBackLimiter::Clock::now() + std::chrono::hours(1);
    const auto b = Address("127.0.0.2", 5000);
    EXPECT_EQ(limiter.allow(b, CallBackLimiter::kMaxPending, later), Verdict::HostBusy);
    EXPECT_EQ(limiter.allow(b, CallBackLimiter::kMaxPending - 1, later), Verdict::Allowed);
}

TEST(CallBackLimits, ATargetThatWasNoClientIsRefusedForAWhile) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    const auto server = Address("127.0.0.1", 3883), silent = Address("127.0.0.1", 4000);
    ASSERT_EQ(limiter.allow(server, 0, t0), Verdict::Allowed);
    ASSERT_EQ(limiter.allow(silent, 0, t0), Verdict::Allowed);
    limiter.provedNoClient(server, CallBackLimiter::kServerRefusal, t0);
    limiter.provedNoClient(silent, CallBackLimiter::kNoClientRefusal, t0);
    EXPECT_EQ(limiter.allow(silent, 0, t0 + seconds(59)), Verdict::TargetRefused);
    EXPECT_EQ(limiter.allow(silent, 0, t0 + seconds(61)), Verdict::Allowed);
    EXPECT_EQ(limiter.allow(server, 0, t0 + seconds(599)), Verdict::TargetRefused);
    EXPECT_EQ(limiter.allow(server, 0, t0 + seconds(601)), Verdict::Allowed);
}

TEST(CallBackLimits, ManySourcesStayWithinTheTable) {
    CallBackLimiter limiter;
    const auto t0 = CallBackLimiter::Clock::now();
    // Each source once, far more sources than remembered: all get their first.
    for (std::size_t i = 0; i < 3 * CallBackLimiter::kTargets; ++i) {
        const std::string host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        EXPECT_EQ(limiter.allow(Address(host, 5000), 0, t0 + milliseconds(i)), Verdict::Allowed)
            << host;
    }
    const auto last = Address("127.0.0.9", 5000);
    const auto now = t0 + seconds(10);
    for (int i = 0; i < 10; ++i) limiter.provedNoClient(last, CallBackLimiter::kNoClientRefusal, now);
    EXPECT_EQ(limiter.allow(Address("127.0.0.9", 5001), 0, now), Verdict::HostSpent)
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
        ASSERT_EQ(limiter.allow(otherPort(source(i)), 0, t0 + microseconds(i)),
                  CallBackLimiter::Verdict::HostSpent)
            << i;
    }
    const auto t1 = t0 + microseconds(CallBackLimiter::kSources);
    const auto newcomer = Address("127.0.0.9", 5000);
    failed(newcomer, t1);
    // One more newcomer: source 1 goes now, never the newcomer before it.
    EXPECT_EQ(limiter.allow(Address("127.0.0.10", 5000), 0, t1), CallBackLimiter::Verdict::Allowed);
    EXPECT_EQ(limiter.allow(otherPort(newcomer), 0, t1), CallBackLimiter::Verdict::HostSpent)
        << "the newest source was forgotten";
    EXPECT_EQ(limiter.allow(otherPort(source(CallBackLimiter::kSources - 1)), 0, t1),
              CallBackLimiter::Verdict::HostSpent)
        << "a recent source was forgotten";
    // The two longest idle were forgotten, and start afresh.
    EXPECT_EQ(limiter.allow(otherPort(source(0)), 0, t1), CallBackLimiter::Verdict::Allowed);
}

// ---- values and options ----------------------------------------------------------

std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double FromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ValueList, KeepsEveryValueExactly) {
    std::vector<double> values;
    std::string error;
    ASSERT_TRUE(ParseValueList(" -0, 4.9406564584124654e-324 ,inf,-inf,nan,0x1.8p1,1e308,-1e-310",
                               values, error))
        << error;
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(Bits(values[0]), Bits(-0.0));
    EXPECT_EQ(Bits(values[1]), 1u);  // the smallest subnormal
    EXPECT_EQ(values[2], INFINITY);
    EXPECT_EQ(values[3], -INFINITY);
    EXPECT_TRUE(std::isnan(values[4]));
    EXPECT_EQ(values[5], 3.0);
    EXPECT_EQ(values[6], 1e308);
    EXPECT_EQ(values[7], -1e-310);
}

TEST(ValueList, RefusesBadLists) {
    const std::vector<std::string> bad = {"", "1,,2", "1,", ",1", "1;2", "abc", "1e999", "-1e999",
                                          "1 2", std::string(129 * 2 - 1, ',')};
    for (const auto &text : bad) {
        std::vector<double> values;
        std::string error;
        EXPECT_FALSE(ParseValueList(text, values, error)) << "'" << text << "'";
        EXPECT_FALSE(error.empty());
    }
    std::string many = "0";
    for (int i = 1; i < 128; ++i) many += ",0";
    std::vector<double> values;
    std::string error;
    EXPECT_TRUE(ParseValueList(many, values, error)) << error;
    EXPECT_FALSE(ParseValueList(many + ",0", values, error));
}

// NaNs are spelled and read by our own code, alike on every system: the
// quiet bit stays set for nan(...) (as glibc reads it; MinGW's strtod drops
// it), a signalling NaN has its own spelling, and what the monitor writes
// reads back to the same bits.
TEST(NanText, SpellingsReadToTheirBitsAndBack) {
    const struct {
        const char *text;
        std::uint64_t bits;
        const char *written;  // what AppendNan writes for those bits
    } cases[] = {
        {"nan", 0x7ff8000000000000u, "nan"},
        {"-nan", 0xfff8000000000000u, "-nan"},
        {"+NaN", 0x7ff8000000000000u, "nan"},
        {"nan()", 0x7ff8000000000000u, "nan"},
        {"nan(0)", 0x7ff8000000000000u, "nan"},
        {"nan(0x123)", 0x7ff8000000000123u, "nan(0x123)"},
        {"NAN(0X123)", 0x7ff8000000000123u, "nan(0x123)"},
        {"-nan(0x6789a)", 0xfff800000006789au, "-nan(0x6789a)"},
        {"nan(291)", 0x7ff8000000000123u, "nan(0x123)"},
        {"nan(0x7ffffffffffff)", 0x7fffffffffffffffu, "nan(0x7ffffffffffff)"},
        {"snan(0x1)", 0x7ff0000000000001u, "snan(0x1)"},
        {"-snan(0x4000000000000)", 0xfff4000000000000u, "-snan(0x4000000000000)"},
        {"sNaN(0x7ffffffffffff)", 0x7ff7ffffffffffffu, "snan(0x7ffffffffffff)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        double value = 0;
        std::string error;
        ASSERT_EQ(tools::ParseNan(c.text, value, error), tools::NanText::Read) << error;
        EXPECT_EQ(Bits(value), c.bits);
        std::string written;
        tools::AppendNan(written, value);
        EXPECT_EQ(written, c.written);
        // The value reader takes the same path, inside a list too.
        std::vector<double> values;
        ASSERT_TRUE(ParseValueList(std::string("1, ") + c.text + " ,2", values, error)) << error;
        EXPECT_EQ(Bits(values.at(1)), c.bits);
    }
}

TEST(NanText, RefusesWhatIsNoNan) {
    for (const char *text : {"nan(", "nan)", "nan(0x)", "nan(0x8000000000000)", "nan(12a)",
                             "nan(-1)", "nanx", "snan", "snan()", "snan(0)", "nan(0x1)x",
                             "nan (1)"}) {
        SCOPED_TRACE(text);
        double value = 0;
        std::string error;
        EXPECT_EQ(tools::ParseNan(text, value, error), tools::NanText::Bad);
        EXPECT_NE(error.find(text), std::string::npos) << error;
        std::vector<double> values;
        EXPECT_FALSE(ParseValueList(text, values, error));
    }
    double value = 0;
    std::string error;
    for (const char *text : {"inf", "1", "-0", "n", "", "in"})
        EXPECT_EQ(tools::ParseNan(text, value, error), tools::NanText::NotNan) << text;
}

TEST(ServerOptions, DefaultsAndValues) {
    const char *argv[] = {"halvic-server", "--sequence"};
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(2, argv, options, error)) << error;
    EXPECT_EQ(options.name, "iOS0");
    EXPECT_EQ(options.port, 3883);
    EXPECT_EQ(options.bind, "127.0.0.1");
    EXPECT_EQ(options.rate, 1000);
    EXPECT_FALSE(options.count);
    EXPECT_FALSE(options.seconds);
    EXPECT_EQ(options.mode, Mode::Sequence);

    const char *full[] = {"halvic-server", "--name", "Analog0", "--port", "0",
                          "--bind", "::1", "--rate", "250.5", "--count", "7",
                          "--seconds", "1.5", "--constant", "1,2"};
    ASSERT_TRUE(ParseOptions(15, full, options, error)) << error;
    EXPECT_EQ(options.name, "Analog0");
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.bind, "::1");
    EXPECT_EQ(options.rate, 250.5);
    EXPECT_EQ(*options.count, 7u);
    EXPECT_EQ(*options.seconds, 1.5);
    EXPECT_EQ(options.constant, (std::vector<double>{1, 2}));
}

// --count and --seconds, read by the same code in both tools: the edges a
// loose reading (strtoull's sign and blanks, strtod's nan) would let by.
TEST(ToolNumberOptions, CountAndSecondsTakeOnlyWhatTheySay) {
    const struct {
        const char *value;
        std::optional<std::uint64_t> count;  // empty: refused
    } counts[] = {
        {"1", 1u}, {"007", 7u}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", {}}, {"0", {}}, {"+1", {}}, {" 1", {}}, {"-1", {}},
        {"1.5", {}}, {"", {}}, {"123456789012345678901", {}},
    };
    for (const auto &c : counts) {
        SCOPED_TRACE(c.value);
        std::optional<std::uint64_t> count;
        std::string error;
        EXPECT_EQ(tools::ParseCountOption(c.value, count, error), c.count.has_value());
        EXPECT_EQ(count, c.count);
        if (!c.count) {
            EXPECT_EQ(error, "--count must be a whole number above 0, got '" +
                                 std::string(c.value) + "'");
        }
    }
    const struct {
        const char *value;
        std::optional<double> seconds;
    } seconds[] = {
        {"1.5", 1.5}, {"1e9", 1e9}, {"0x1p-3", 0.125}, {"1e10", {}}, {"0", {}}, {"-2", {}},
        {"nan", {}}, {"inf", {}}, {"1s", {}}, {"", {}},
    };
    for (const auto &c : seconds) {
        SCOPED_TRACE(c.value);
        std::optional<double> got;
        std::string error;
        EXPECT_EQ(tools::ParseSecondsOption(c.value, got, error), c.seconds.has_value());
        EXPECT_EQ(got, c.seconds);
        if (!c.seconds) {
            EXPECT_EQ(error, "--seconds must be a number above 0, got '" + std::string(c.value) +
                                 "'");
        }
    }
}

// ---- replay files ---------------------------------------------------------------

class ReplayFileTest : public ::testing::Test {
protected:
    ReplayFileTest()
        : path(std::filesystem::temp_directory_path() /
               ("halvic-replay-core-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                ".csv")) {}
    ~ReplayFileTest() override { std::filesystem::remove(path); }
    void write(const std::string &text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    std::filesystem::path path;
};

struct ReplayCase {
    std::string name;
    std::string text;
    bool timed;
    std::vector<std::vector<double>> rows;  // time first when timed
    std::string error;                      // refused: the start of the reason after FILE:
};

class ReplayFormats : public ReplayFileTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayFormats, ReadsRowsOrSaysWhereItFailed) {
    const ReplayCase &c = GetParam();
    write(c.text);
    ReplaySummary summary;
    std::string error;
    const bool ok = CheckReplayFile(path.string(), summary, error);
    if (!c.error.empty()) {
        ASSERT_FALSE(ok);
        EXPECT_EQ(error.rfind(path.string() + c.error, 0), 0u) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(summary.timed, c.timed);
    EXPECT_EQ(summary.rows, c.rows.size());

    // Twice through, as a replay that starts over reads it.
    ReplayFile file;
    ASSERT_TRUE(file.open(path.string(), error)) << error;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &expected : c.rows) {
            std::vector<double> values;
            double time = -1;
            ASSERT_EQ(file.next(values, time, error), ReplayFile::Next::Row) << error;
            if (c.timed) values.insert(values.begin(), time);
            ASSERT_EQ(values.size(), expected.size());
            for (std::size_t i = 0; i < values.size(); ++i)
                EXPECT_EQ(Bits(values[i]), Bits(expected[i])) << "row value " << i;
        }
        std::vector<double> values;
        double time;
        ASSERT_EQ(file.next(values, time, error), ReplayFile::Next::End);
        ASSERT_TRUE(file.rewind(error)) << error;
    }
}

void PrintTo(const ReplayCase &c, std::ostream *out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, ReplayFormats,
    ::testing::Values(
        ReplayCase{"plain", "# comment\n1,2,3\n\n-0, 0x1p-1074 ,nan\r\n4", false,
                   {{1, 2, 3}, {-0.0, 0x1p-1074, std::nan("")}, {4}}, ""},
        ReplayCase{"monitor csv", "time,channel_0,channel_1\n0,-0,0.1\n0.001,inf,-inf\n", true,
                   {{0, -0.0, 0.1}, {0.001, INFINITY, -INFINITY}}, ""},
        ReplayCase{"bom and crlf", "\xEF\xBB\xBFtime,channel_0\r\n0.5,1\r\n", true, {{0.5, 1}}, ""},
        ReplayCase{"bom plain", "\xEF\xBB\xBF" "7,8\n", false, {{7, 8}}, ""},
        ReplayCase{"wall clock", "time,wall_clock,channel_0,channel_1\n"
                                 "0,2026-12-19T01:02:03.000004Z,1,nan(0x5)\n"
                                 "0.5,2026-12-19T01:02:03.500004Z,2,snan(0x7)\n",
                   true, {{0, 1, FromBits(0x7ff8000000000005u)}, {0.5, 2, FromBits(0x7ff0000000000007u)}}, ""},
        ReplayCase{"channels without time", "channel_0,channel_1\n1,2\n", false, {{1, 2}}, ""},
        ReplayCase{"other header", "x,y\n1,2\n", false, {},
                   ":1: the header is not a recording's (time,channel_0,channel_1,...): column 1 is 'x'"},
        ReplayCase{"pandas index", ",time,channel_0\n0,0,1\n", false, {},
                   ":1: the header is not a recording's (time,channel_0,channel_1,...): column 1 is "
                   "empty, where time or channel_0 belongs (an index column"},
        ReplayCase{"channel skipped", "time,channel_0,channel_2\n0,1,2\n", false, {},
                   ":1: the header is not a recording's (time,channel_0,channel_1,...): column 3 is "
                   "'channel_2', where channel_1 belongs"},
        ReplayCase{"wall clock missing", "time,wall_clock,channel_0\n0,1\n", true, {},
                   ":2: a time but no wall-clock time"},
        ReplayCase{"equal times", "time,channel_0\n1,1\n1,2\n1,3\n", true, {{1, 1}, {1, 2}, {1, 3}}, ""},
        ReplayCase{"header in capitals", "TIME,CHANNEL_0\n0.5,1\n", true, {{0.5, 1}}, ""},
        ReplayCase{"header in mixed case", "Time,Channel_0\n0,2\n", true, {{0, 2}}, ""},
        ReplayCase{"comments and blanks between timed rows",
                   "time,channel_0\n0,1\n# paused here\n\n   \n#\n0.5,2\n", true, {{0, 1}, {0.5, 2}}, ""},
        ReplayCase{"header only", "time,channel_0\n", true, {}, ": no rows"},
        ReplayCase{"time only", "time\n0\n", true, {}, ":1: the header names no channel_0"},
        ReplayCase{"empty", "", false, {}, ": no rows"},
        ReplayCase{"a typo is no header", "1,2,x\n3,4,5\n", false, {}, ":1: value 3"},
        ReplayCase{"bad later row", "1\n2\n3,,4\n", false, {}, ":3: value 2"},
        ReplayCase{"time goes back", "time,channel_0\n1,1\n0.5,2\n", true, {}, ":3: time goes back"},
        ReplayCase{"time without values", "time,channel_0\n1\n", true, {}, ":2: a time but no values"},
        ReplayCase{"time not finite", "time,channel_0\ninf,1\n", true, {}, ":2: time must be"},
        ReplayCase{"line too long", "1," + std::string(70000, ' ') + "2\n", false, {},
                   ":1: line longer"}));

// From the last row back to the first, a timed replay waits the file's
// mean interval, but at least a millisecond: a file of equal times would
// otherwise be sent as fast as the loop can go.
TEST_F(ReplayFileTest, TheWrapAroundWaitsTheMeanIntervalButAtLeastAMillisecond) {
    const struct {
        const char *text;
        double wrap;
    } cases[] = {{"time,channel_0\n0,1\n0.5,2\n1,3\n", 0.5}, {"time,channel_0\n1,1\n1,2\n", 0.001}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        Options options;
        options.mode = Mode::Replay;
        options.replayPath = path.string();
        std::string error;
        ASSERT_TRUE(CheckReplayFile(path.string(), options.replay, error)) << error;
        ReportSource source(options);
        ASSERT_TRUE(source.open(error)) << error;
        for (std::size_t row = 0; row < options.replay.rows; ++row) ASSERT_TRUE(source.next(error));
        ASSERT_TRUE(source.recordedPace());
        EXPECT_TRUE(source.atPassStart());
        EXPECT_DOUBLE_EQ(source.recordedInterval(), c.wrap);
    }
}

TEST_F(ReplayFileTest, AMissingFileIsAClearError) {
    ReplaySummary summary;
    std::string error;
    EXPECT_FALSE(CheckReplayFile((path / "missing.csv").string(), summary, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// ---- session ---------------------------------------------------------------------

class SessionTest : public ::testing::Test {
protected:
    SessionTest() : session("iOS0") {}

    Session::Event feed(const Bytes &bytes) {
        error.clear();
        return session.receive(bytes.data(), bytes.size(), error, note);
    }
    Bytes takeOutput() {
        Bytes out(session.pendingData(), session.pendingData() + session.pendingSize());
        session.consume(out.size());
        return out;
    }
    // The messages in `bytes` (after an optional cookie).
    static std::vector<wire::Frame> Frames(const Bytes &bytes, std::size_t from = 0) {
        std::vector<wire::Frame> frames;
        while (from < bytes.size()) {
            wire::Frame frame;
            EXPECT_EQ(wire::ParseFrame(bytes.data() + from, bytes.size() - from, frame),
                      wire::FrameStatus::Complete);
            if (frame.wireSize == 0) break;
            frames.push_back(frame);
            from += frame.wireSize;
        }
        return frames;
    }
    void connect() {
        session.start();
        takeOutput();
        ASSERT_EQ(feed(testing::Cookie()), Session::Event::HandshakeComplete) << error;
        takeOutput();
    }

    Session session;
    std::string error, note;
};

TEST_F(SessionTest, CookieFirstThenDescriptionsOnceTheClientCookieIsGood) {
    session.start();
    const Bytes first = takeOutput();
    EXPECT_EQ(first, testing::Cookie());
    // Half a cookie: nothing happens yet, nothing is lost.
    const Bytes cookie = testing::Cookie();
    EXPECT_EQ(feed(Bytes(cookie.begin(), cookie.begin() + 5)), Session::Event::None);
    EXPECT_FALSE(session.ready());
    EXPECT_EQ(feed(Bytes(cookie.begin() + 5, cookie.end())), Session::Event::HandshakeComplete);
    EXPECT_TRUE(session.ready());
    const Bytes out = takeOutput();  // the frames point into it
    const auto frames = Frames(out);
    ASSERT_EQ(frames.size(), 10u);
    std::string_view name;
    ASSERT_TRUE(wire::DecodeDescription(frames[1].payload, frames[1].payloadLength, name));
    EXPECT_EQ(frames[1].header.type, wire::kSenderDescription);
    EXPECT_EQ(frames[1].header.sender, kDeviceSenderId);
    EXPECT_EQ(name, "iOS0");
    ASSERT_TRUE(wire::DecodeDescription(frames[4 + 2].payload, frames[6].payloadLength, name));
    EXPECT_EQ(frames[6].header.sender, kAnalogTypeId);
    EXPECT_EQ(name, wire::kAnalogChannelType);
}

TEST_F(SessionTest, RefusesBadCookiesAcceptsOtherMinorVersions) {
    struct Case {
        Bytes cookie;
        Session::Event expected;
    };
    const std::vector<Case> cases = {
        {testing::Cookie("vrpn: ver. 08.38"), Session::Event::Failed},
        {testing::Cookie("vrpn: ver. 07.38", '7'), Session::Event::Failed},
        {Bytes(24, 'x'), Session::Event::Failed},
        {testing::Cookie("vrpn: ver. 07.99"), Session::Event::HandshakeComplete},
        {testing::Cookie("vrpn: ver. 07.38", '3'), Session::Event::HandshakeComplete},
    };
    for (const auto &c : cases) {
        Session fresh("iOS0");
        fresh.start();
        std::string why, aside;
        EXPECT_EQ(fresh.receive(c.cookie.data(), c.cookie.size(), why, aside), c.expected)
            << std::string(c.cookie.begin(), c.cookie.begin() + 19);
    }
}

TEST_F(SessionTest, AnswersPingsForTheDeviceInTheClientsOwnNumbering) {
    connect();
    // The client numbers the device 5 and the ping type 9 (any ids will do).
    ASSERT_EQ(feed(testing::Concat({Description(wire::kSenderDescription, 5, "iOS0"),
                                    Description(wire::kSenderDescription, 6, "Other"),
                                    Description(wire::kTypeDescription, 9,
                                                "vrpn_Base ping_message"),
                                    Ping(5, 9), Ping(6, 9), Ping(5, 8), Ping(1999, 9)})),
              Session::Event::None)
        << error;
    const Bytes out = takeOutput();
    const auto frames = Frames(out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.sender, kDeviceSenderId);
    EXPECT_EQ(frames[0].header.type, kPongTypeId);
    EXPECT_EQ(frames[0].payloadLength, 0u);
    EXPECT_EQ(session.pingsAnswered(), 1u);

    // After a disconnect message the client's names are forgotten.
    ASSERT_EQ(feed(testing::Concat({testing::Message(0, wire::kDisconnect, {}), Ping(5, 9)})),
              Session::Event::None);
    EXPECT_EQ(session.pendingSize(), 0u);
}

TEST_F(SessionTest, IgnoresLogAndUdpDescriptions) {
    connect();
    Bytes log = {0, 0, 0, 8, 0, 0, 0, 0};
    for (char c : std::string("/tmp/x\0\0", 8)) log.push_back(static_cast<std::uint8_t>(c));
    Bytes udp;
    for (char c : std::string("10.9.8.7\0", 9)) udp.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(feed(testing::Concat({testing::Message(3, wire::kLogDescription, log),
                                    testing::Message(4000, wire::kUdpDescription, udp),
                                    testing::Message(0, -77, {})})),
              Session::Event::None)
        << error;
    EXPECT_EQ(session.pendingSize(), 0u);
    EXPECT_TRUE(session.ready());
}

TEST_F(SessionTest, DropsClientsThatBreakTheFraming) {
    const std::vector<Bytes> faults = {
        testing::RawHeader(10, 0, 0),                            // length below the header
        testing::RawHeader(24 + 70000, 0, 0),                    // too long
        testing::Message(0, -2000, {}),                          // illegal type
        testing::Message(-1, wire::kSenderDescription, testing::DescriptionPayload(5, "iOS0")),
        testing::Message(2000, wire::kTypeDescription, testing::DescriptionPayload(5, "iOS0")),
        testing::Message(0, wire::kTypeDescription, testing::DescriptionPayload(0x7fff0000, "x")),
        testing::Message(0, wire::kSenderDescription, {0, 0}),  // short payload
    };
    for (const auto &fault : faults) {
        Session fresh("iOS0");
        fresh.start();
        std::string why, aside;
        const Bytes cookie = testing::Cookie();
        ASSERT_EQ(fresh.receive(cookie.data(), cookie.size(), why, aside),
                  Session::Event::HandshakeComplete);
        EXPECT_EQ(fresh.receive(fault.data(), fault.size(), why, aside), Session::Event::Failed);
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(SessionTest, ReportsOnlyOnceReady) {
    const double values[2] = {1.5, -0.0};
    session.start();
    takeOutput();
    session.queueReport(values, 2, {});
    EXPECT_EQ(session.pendingSize(), 0u) << "a report before the handshake";
    connect();
    session.queueReport(values, 2, {7, 8});
    const Bytes out = takeOutput();
    const auto frames = Frames(out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.sender, kDeviceSenderId);
    EXPECT_EQ(frames[0].header.type, kAnalogTypeId);
    EXPECT_EQ(frames[0].header.seconds, 7u);
    int count = 0;
    double channels[wire::kMaxChannels];
    ASSERT_TRUE(wire::DecodeAnalogReport(frames[0].payload, frames[0].payloadLength, count,
                                         channels));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Bits(channels[1]), Bits(-0.0));
}

// The coalescing bound in bytes as --help gives it ("once N KiB wait").
std::size_t DocumentedCoalesceBound() {
    const std::string text = UsageText();
    const std::size_t unit = text.find(" KiB wait for it");
    EXPECT_NE(unit, std::string::npos) << text;
    if (unit == std::string::npos) return 0;
    std::size_t start = unit;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    return std::stoul(text.substr(start, unit - start)) * 1024;
}

// A reader that falls behind: the report being sent goes out whole, pongs
// keep their place, and of the queued reports only the newest survives.
TEST_F(SessionTest, ABacklogOfReportsGivesWayToTheNewest) {
    connect();
    const Bytes pingSetup = testing::Concat({Description(wire::kSenderDescription, 0, "iOS0"),
                                             Description(wire::kTypeDescription, 0,
                                                         "vrpn_Base ping_message")});
    ASSERT_EQ(feed(pingSetup), Session::Event::None) << error;
    double wide[wire::kMaxChannels] = {};
    wide[0] = 1;
    session.queueReport(wide, wire::kMaxChannels, {});
    // The first report is partly on its way: its remaining bytes must follow.
    const std::size_t reportSize = session.pendingSize();
    session.consume(100);
    ASSERT_EQ(feed(Ping(0, 0)), Session::Event::None) << error;  // a pong amid the reports

    // Coalescing begins past the bound --help states, and holds the queue to it.
    const std::size_t bound = DocumentedCoalesceBound();
    double n = 2;
    std::size_t mostPending = 0, firstDropAt = 0;
    for (; n < 500; ++n) {
        wide[0] = n;
        const std::size_t before = session.pendingSize();
        session.queueReport(wide, wire::kMaxChannels, {});
        if (firstDropAt == 0 && session.reportsDropped() > 0) {
            firstDropAt = before + reportSize;
            // Right after coalescing, the one whole report queued is the newest.
            const Bytes queued(session.pendingData(), session.pendingData() + session.pendingSize());
            std::vector<double> whole;
            for (const auto &frame : Frames(queued, reportSize - 100)) {
                int count = 0;
                double channels[wire::kMaxChannels];
                if (frame.header.type == kAnalogTypeId &&
                    wire::DecodeAnalogReport(frame.payload, frame.payloadLength, count, channels))
                    whole.push_back(channels[0]);
            }
            EXPECT_EQ(whole, std::vector<double>{n}) << "not just the newest report kept";
        }
        mostPending = std::max(mostPending, session.pendingSize());
    }
    EXPECT_LE(mostPending, bound + reportSize);
    EXPECT_GT(firstDropAt, bound) << "reports dropped before the bound was reached";
    EXPECT_GT(session.reportsDropped(), 400u);

    const Bytes rest = takeOutput();
    ASSERT_GE(rest.size(), reportSize - 100);
    const auto frames = Frames(rest, reportSize - 100);
    std::vector<double> reportCounts;
    int pongs = 0;
    for (const auto &frame : frames) {
        if (frame.header.type == kPongTypeId) ++pongs;
        if (frame.header.type != kAnalogTypeId) continue;
        int count = 0;
        double channels[wire::kMaxChannels];
        ASSERT_TRUE(
            wire::DecodeAnalogReport(frame.payload, frame.payloadLength, count, channels));
        reportCounts.push_back(channels[0]);
    }
    EXPECT_EQ(pongs, 1);
    ASSERT_FALSE(reportCounts.empty());
    EXPECT_EQ(reportCounts.back(), n - 1) << "the newest report is kept";
    EXPECT_EQ(reportCounts.size() + session.reportsDropped(), 498u) << "no report twice";
    EXPECT_TRUE(std::is_sorted(reportCounts.begin(), reportCounts.end()));
}

// What cannot be coalesced still has a bound: pongs for a client that pings
// without reading.
TEST_F(SessionTest, PongsForAClientThatNeverReadsReachTheLimit) {
    connect();
    ASSERT_EQ(feed(testing::Concat({Description(wire::kSenderDescription, 0, "iOS0"),
                                    Description(wire::kTypeDescription, 0,
                                                "vrpn_Base ping_message")})),
              Session::Event::None);
    // One ping at a time: the limit is told by the very pong that passes it.
    const Bytes ping = Ping(0, 0);
    std::size_t before = 0;
    for (int i = 0; i < 100000 && !session.overQueueLimit(); ++i) {
        before = session.pendingSize();
        ASSERT_EQ(feed(ping), Session::Event::None) << error;
    }
    ASSERT_TRUE(session.overQueueLimit()) << session.pendingSize() << " bytes queued";
    EXPECT_LE(before, kMaxQueuedBytes);
    EXPECT_GT(session.pendingSize(), kMaxQueuedBytes);
}

}  // namespace
}  // namespace halvic::server
