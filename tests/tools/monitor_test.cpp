// halvic-monitor against halvic-server: values arrive bit-exact through every
// accepted address form, in order, and bad usage is refused clearly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool_processes.h"
#include "vrpn_Analog.h"

namespace halvic::testing {
namespace {

// Comparing bits instead of values tells -0 (0x8000000000000000) from 0, which == takes for equal,
// and lets a NaN equal itself. memcpy is the defined way to read a double's representation; a
// pointer cast would break the aliasing rules.
std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Runs of blanks count as one separator, so no field is ever empty, and an empty line gives an
// empty vector.
std::vector<std::string> Fields(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// The awkward values: negative zero, the smallest subnormal, both
// infinities, NaN, a value with no exact binary form, the largest range.
const std::string kAwkward = "-0,4.9406564584124654e-324,inf,-inf,nan,0.1,1e308,-2.2250738585072014e-308";
// Matched with kAwkward by position: the two must keep the same length and order. 0x1p-1074 is the
// 4.94e-324 of the text, and -0x1p-1022 is the negative normal number nearest to zero.
const std::vector<double> kAwkwardValues = {-0.0,     0x1p-1074, INFINITY, -INFINITY,
                                            NAN,      0.1,       1e308,    -0x1p-1022};

// The form must contain PORT: the test replaces those four characters where find() reports them,
// and std::string::replace throws when given npos.
struct AddressCase {
    std::string form;  // PORT is replaced by the server's port
    bool ipv6;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressCase. Failures then show the address form instead of the struct's raw bytes.
void PrintTo(const AddressCase &c, std::ostream *out) { *out << c.form; }

// Empty on purpose: it only ties the parameter type to the tests.
class MonitorAddressForms : public ::testing::TestWithParam<AddressCase> {};

// One server and one monitor per address form. The values go in as text, cross the connection as
// doubles and come out as text again, which is read back here and compared bit by bit.
TEST_P(MonitorAddressForms, ValuesArriveBitExact) {
    const AddressCase &c = GetParam();
    if (c.ipv6 && !HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    std::vector<std::string> args = {"--constant", kAwkward};
    if (c.ipv6) args.insert(args.end(), {"--bind", "::1"});
    ServerProcess server(args);
    ASSERT_NE(server.port, 0);
    std::string address = c.form;
    address.replace(address.find("PORT"), 4, std::to_string(server.port));

    ChildProcess monitor(MonitorPath(), {address, "--count", "3", "--seconds", "10"});
    ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
    const auto lines = CompleteLines(monitor.output());
    ASSERT_EQ(lines.size(), 3u) << monitor.output();
    for (const auto &line : lines) {
        const auto fields = Fields(line);
        // A line is the channel count followed by the values, 8 + 1 = 9 fields here. This is an
        // ASSERT because the loop below indexes up to fields[8].
        ASSERT_EQ(fields.size(), kAwkwardValues.size() + 1) << line;
        EXPECT_EQ(fields[0], std::to_string(kAwkwardValues.size()));
        for (std::size_t i = 0; i < kAwkwardValues.size(); ++i) {
            const double back = std::strtod(fields[i + 1].c_str(), nullptr);
            // The text form drops a NaN's payload, so there are no bits to compare; the word
            // itself is checked.
            if (std::isnan(kAwkwardValues[i])) {
                EXPECT_EQ(fields[i + 1], "nan");
            } else {
                EXPECT_EQ(Bits(back), Bits(kAwkwardValues[i])) << fields[i + 1];
            }
        }
    }
    // The values are printed in a short form that still reads back to the same double:
    // 4.9406564584124654e-324 went in and 5e-324 comes out, both naming the smallest subnormal.
    EXPECT_EQ(lines[0], "8 -0 5e-324 inf -inf nan 0.1 1e+308 -2.2250738585072014e-308");
}

// Six forms reach the server's default address, the schemes both with and without slashes. The
// IPv6 address needs its brackets to keep its own colons apart from the one before the port.
INSTANTIATE_TEST_SUITE_P(Table, MonitorAddressForms,
                         ::testing::Values(AddressCase{"iOS0@127.0.0.1:PORT", false},
                                           AddressCase{"iOS0@tcp://127.0.0.1:PORT", false},
                                           AddressCase{"iOS0@tcp:127.0.0.1:PORT", false},
                                           AddressCase{"iOS0@x-vrpn://127.0.0.1:PORT", false},
                                           AddressCase{"iOS0@x-vrpn:127.0.0.1:PORT", false},
                                           AddressCase{"iOS0@localhost:PORT", false},
                                           AddressCase{"iOS0@[::1]:PORT", true}));

// NaN payloads and signs are kept too; this checks the bits in process
// through the same client layer.
TEST(ClientAgainstServer, NaNPayloadsAndSignsSurvive) {
    ServerProcess server({"--constant", "nan(0x12345),-nan,-0,0x1.fffffffffffffp+1023"});
    vrpn_Analog_Remote remote(("iOS0@127.0.0.1:" + std::to_string(server.port)).c_str());
    // Keeps a copy of the latest report, so the checks can run after the handler has returned.
    struct Seen {
        int reports = 0;
        vrpn_ANALOGCB last{};
    } seen;
    // The lambda captures nothing, as it must convert to a plain function pointer; its state comes
    // in through userdata. It runs inside mainloop(), on this thread, so Seen needs no lock.
    remote.register_change_handler(&seen, [](void *userdata, const vrpn_ANALOGCB info) {
        auto *s = static_cast<Seen *>(userdata);
        ++s->reports;
        s->last = info;
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Nothing arrives unless mainloop() is called, so the wait has to be a polling loop. It ends
    // at the first report or after 5 s, and the ASSERT below tells the two apart.
    while (seen.reports == 0 && std::chrono::steady_clock::now() < deadline) {
        remote.mainloop();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(seen.reports, 0) << server.process->errors();
    // Checked before the channels are read, as entries past num_channel hold nothing the server
    // sent.
    ASSERT_EQ(seen.last.num_channel, 4);
    // The quiet bit and the payload on every system (MinGW's strtod would
    // drop the quiet bit).
    EXPECT_EQ(Bits(seen.last.channel[0]), 0x7ff8000000012345u);
    // -nan has no payload: the quiet NaN 0x7ff8000000000000 with the sign bit set.
    EXPECT_EQ(Bits(seen.last.channel[1]), 0xfff8000000000000u);
    EXPECT_EQ(Bits(seen.last.channel[2]), Bits(-0.0));
    EXPECT_EQ(seen.last.channel[3], 0x1.fffffffffffffp+1023);
}

// --bits shows every value as its bits, the payload and sign of a NaN too.
// The other patterns are IEEE 754's own, written out.
TEST(MonitorReports, BitsShowEveryValueToTheBitNaNPayloadsIncluded) {
    ServerProcess server({"--constant",
                          "-0,4.9406564584124654e-324,inf,-inf,nan(0x12345),-nan(0x6789a),0.1,"
                          "-2.2250738585072014e-308"});
    ASSERT_NE(server.port, 0);
    ChildProcess monitor(MonitorPath(), {"iOS0@tcp://127.0.0.1:" + std::to_string(server.port),
                                         "--count", "2", "--seconds", "10", "--bits"});
    ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
    // The first 8 is the channel count. nan(0x12345) is the quiet NaN 7ff8000000000000 plus its
    // payload, and -2.2250738585072014e-308 is the sign bit plus the lowest normal exponent,
    // 8010000000000000.
    const std::string expected = "8 8000000000000000 0000000000000001 7ff0000000000000 "
                                 "fff0000000000000 7ff8000000012345 fff800000006789a "
                                 "3fb999999999999a 8010000000000000";
    const auto lines = CompleteLines(monitor.output());
    ASSERT_EQ(lines.size(), 2u) << monitor.output();
    EXPECT_EQ(lines[0], expected);
    EXPECT_EQ(lines[1], expected);
}

// The text forms cannot show a NaN's payload, but they keep its sign.
TEST(MonitorReports, ANegativeNaNKeepsItsSignInTheLinesAndInCsv) {
    ServerProcess server({"--constant", "-nan,nan,-0"});
    ASSERT_NE(server.port, 0);
    // A null form stands for the default output without an option. Only the end of the line is
    // given, as a CSV row has something before its first value.
    const struct {
        const char *form;
        std::string lastLineEnd;
    } forms[] = {{nullptr, "3 -nan nan -0"}, {"--csv", ",-nan,nan,-0"}};
    for (const auto &f : forms) {
        std::vector<std::string> args = {"iOS0@tcp://127.0.0.1:" + std::to_string(server.port),
                                         "--count", "1", "--seconds", "10"};
        if (f.form) args.push_back(f.form);
        ChildProcess monitor(MonitorPath(), args);
        ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
        const auto lines = CompleteLines(monitor.output());
        // back() on an empty vector is undefined, so the test has to stop here if nothing was
        // printed.
        ASSERT_FALSE(lines.empty()) << monitor.output();
        const std::string &last = lines.back();
        // The min() keeps the start from wrapping below zero: a 5-character line against the 13 of
        // "3 -nan nan -0" is compared whole and fails as a mismatch, where 5 - 13 would make
        // substr throw.
        EXPECT_EQ(last.substr(last.size() - std::min(last.size(), f.lastLineEnd.size())),
                  f.lastLineEnd);
    }
}

// The first connection is the layer's "connected to" line alone; the
// monitor's own "connected again" is for the ones after a loss.
TEST(MonitorReports, TheFirstConnectionIsNotSaidToBeAReconnection) {
    ServerProcess server({"--sequence"});
    ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(server.port),
                                         "--count", "5", "--seconds", "10"});
    ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
    const std::string errors = monitor.errors();
    // Exactly one, so both a missing line and a repeated one fail. The search for "again" covers
    // all of standard error.
    EXPECT_EQ(Occurrences(errors, "vrpn: connected to device \"iOS0\""), 1u) << errors;
    EXPECT_EQ(errors.find("again"), std::string::npos) << errors;
}

TEST(MonitorReports, SequenceArrivesInOrderWithoutGaps) {
    ServerProcess server({"--sequence", "--rate", "2000"});
    ChildProcess monitor(MonitorPath(), {"iOS0@tcp://127.0.0.1:" + std::to_string(server.port),
                                         "--count", "400", "--seconds", "10"});
    ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
    const auto lines = CompleteLines(monitor.output());
    ASSERT_EQ(lines.size(), 400u);
    double previous = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto fields = Fields(lines[n]);
        ASSERT_EQ(fields.size(), 8u) << lines[n];
        ASSERT_EQ(fields[0], "7");
        const double count = std::strtod(fields[1].c_str(), nullptr);
        // The first line only sets the starting point, as the count may have moved on before the
        // monitor connected. From then on each count must be the previous one plus 1.
        if (n > 0) {
            ASSERT_EQ(count, previous + 1) << "gap or reordering at line " << n;
        }
        // Channel k carries the count plus k eighths: with a count of 41, channel 3 is 41.375.
        // Eighths are exact in binary, so plain equality holds without a tolerance.
        for (int k = 1; k < 7; ++k)
            EXPECT_EQ(std::strtod(fields[static_cast<std::size_t>(k + 1)].c_str(), nullptr),
                      count + k / 8.0);
        previous = count;
    }
}

TEST(MonitorReports, MotionLooksLikeAController) {
    ServerProcess server({"--motion", "--rate", "1000"});
    ChildProcess monitor(MonitorPath(), {"iOS0@localhost:" + std::to_string(server.port),
                                         "--count", "300", "--seconds", "10"});
    ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
    for (const auto &line : CompleteLines(monitor.output())) {
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 8u) << line;
        std::vector<double> v;
        for (std::size_t i = 1; i < fields.size(); ++i)
            v.push_back(std::strtod(fields[i].c_str(), nullptr));
        // The first channel must be a whole number from 0 to 3.
        EXPECT_EQ(v[0], std::floor(v[0]));
        EXPECT_GE(v[0], 0);
        EXPECT_LE(v[0], 3);
        // Channels 1 to 3 are bounded by 90 either way, and each has its companion three places
        // on, v[4] to v[6], whose bound is the small one. The 8 fields asserted above leave seven
        // values, so v[6] is the last.
        for (int axis = 1; axis <= 3; ++axis) {
            EXPECT_LE(std::fabs(v[static_cast<std::size_t>(axis)]), 90.0);
            // 1 ms apart, no axis moves more than a fraction of a degree.
            EXPECT_LT(std::fabs(v[static_cast<std::size_t>(axis + 3)]), 0.2) << line;
        }
    }
}

TEST(MonitorReports, TimeRunningOutFirstIsExitOne) {
    // A port nobody listens on, outside the range the monitor's own
    // connects take theirs from.
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(port), "--count",
                                         "1", "--seconds", "0.5"});
    // Exit 1 is for time running out and differs from the 2 of a refused command line. The 10 s
    // allowed here are far more than the monitor's own 0.5 s, so a -1 would mean it ignored its
    // limit.
    EXPECT_EQ(monitor.wait(10s), 1);
    EXPECT_EQ(monitor.output(), "");
}

// A command line is anyone's bytes: what a refusal quotes of it is escaped.
TEST(MonitorUsage, ARefusedArgumentIsQuotedEscaped) {
    // The argument is a real escape sequence, one that sets a terminal's title. The expected text
    // has doubled backslashes, so it looks for the four printable characters \x1b; the last check
    // then makes sure no raw ESC byte got out anywhere.
    ChildProcess monitor(MonitorPath(), {"-\x1b]0;owned\x07"});
    EXPECT_EQ(monitor.wait(5s), 2);
    EXPECT_NE(monitor.errors().find("unknown option '-\\x1b]0;owned\\x07'"), std::string::npos)
        << monitor.errors();
    EXPECT_EQ(monitor.errors().find('\x1b'), std::string::npos) << monitor.errors();
}

// Help that was asked for is a success: exit 0 and standard output, where a refusal gives 2 and
// standard error.
TEST(MonitorUsage, HelpGoesToStandardOutput) {
    ChildProcess monitor(MonitorPath(), {"--help"});
    EXPECT_EQ(monitor.wait(5s), 0);
    EXPECT_NE(monitor.output().find("Usage: halvic-monitor"), std::string::npos);
}

}  // namespace
}  // namespace halvic::testing
