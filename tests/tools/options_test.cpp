// halvic-server's options and the number options both tools share.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "number_options.h"
#include "options.h"
#include "reports/report_source.h"

namespace halvic::server {

namespace {

// Neither array ends in the null pointer a real argv has, so the parser must go by the count it is
// given: 2 here, 15 below.
TEST(ServerOptions, DefaultsAndValues) {
    const char *argv[] = {"halvic-server", "--sequence"};
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(2, argv, options, error)) << error;
    EXPECT_EQ(options.name, "iOS0");
    EXPECT_EQ(options.port, 3883);
    EXPECT_EQ(options.bind, "127.0.0.1");
    EXPECT_EQ(options.rate, 1000);
    // An empty optional keeps "not given" apart from any number.
    EXPECT_FALSE(options.count);
    EXPECT_FALSE(options.seconds);
    EXPECT_EQ(options.mode, Mode::Sequence);

    // Parsed into the same Options object, so each value differs from what the first parse left
    // there; a flag that was ignored would show. Both fractions, 250.5 and 1.5, are exact in
    // binary and can be compared with ==.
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
    // The limit is tried from both sides: 18446744073709551615 is 2^64 - 1 and passes, one more is
    // refused as too large. Leading zeros are accepted; a sign, a blank or a fraction is not.
    const struct {
        const char *value;
        std::optional<std::uint64_t> count;  // empty: refused
        bool tooLarge = false;               // refused as too large
    } counts[] = {
        {"1", 1u}, {"007", 7u}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", {}, true}, {"0", {}}, {"+1", {}}, {" 1", {}}, {"-1", {}},
        {"1.5", {}}, {"", {}}, {"123456789012345678901", {}, true},
    };
    for (const auto &c : counts) {
        SCOPED_TRACE(c.value);
        // A fresh optional for each case, so the comparison also shows that a refused value leaves
        // it empty.
        std::optional<std::uint64_t> count;
        std::string error;
        EXPECT_EQ(tools::ParseCountOption(c.value, count, error), c.count.has_value());
        EXPECT_EQ(count, c.count);
        if (c.tooLarge) {
            EXPECT_EQ(error, "--count is too large, got '" + std::string(c.value) +
                                 "' (at most 18446744073709551615)");
        } else if (!c.count) {
            EXPECT_EQ(error, "--count must be a whole number above 0, got '" +
                                 std::string(c.value) + "'");
        }
    }
    // 1e9 is the last value taken. 1e999 overflows to infinity and so counts as too large, while
    // 1e-999 underflows to zero and gets the "above 0" message, as does -inf. 0x1p-3 is
    // hexadecimal for 1/8.
    const struct {
        const char *value;
        std::optional<double> seconds;
        bool tooLarge = false;
    } seconds[] = {
        {"1.5", 1.5}, {"1e9", 1e9}, {"0x1p-3", 0.125}, {"1e10", {}, true}, {"0", {}}, {"-2", {}},
        {"nan", {}}, {"inf", {}, true}, {"1s", {}}, {"", {}}, {"1e300", {}, true},
        {"INFINITY", {}, true}, {"1e999", {}, true}, {"-inf", {}}, {"1e-999", {}},
    };
    for (const auto &c : seconds) {
        SCOPED_TRACE(c.value);
        std::optional<double> got;
        std::string error;
        EXPECT_EQ(tools::ParseSecondsOption(c.value, got, error), c.seconds.has_value());
        EXPECT_EQ(got, c.seconds);
        if (c.tooLarge) {
            EXPECT_EQ(error, "--seconds is too large, got '" + std::string(c.value) +
                                 "' (at most 1000000000)");
        } else if (!c.seconds) {
            EXPECT_EQ(error, "--seconds must be a number above 0, got '" + std::string(c.value) +
                                 "'");
        }
    }
}

// halvic-server's own number options: too large is said as such, every
// other refusal as before.
TEST(ServerOptions, NumbersTooLargeAreSaidToBe) {
    // The second port does not fit 64 bits, yet gets the same message as 65536. An infinite rate
    // counts as too large, but nan, being neither above nor below the limit, gets the message with
    // the range.
    const struct {
        const char *flag;
        const char *value;
        const char *error;
    } cases[] = {
        {"--port", "65536", "--port is too large, got '65536' (at most 65535)"},
        {"--port", "123456789012345678901234",
         "--port is too large, got '123456789012345678901234' (at most 65535)"},
        {"--port", "-1", "--port must be a number from 0 to 65535, got '-1'"},
        {"--port", "80x", "--port must be a number from 0 to 65535, got '80x'"},
        {"--rate", "100001", "--rate is too large, got '100001' (at most 100000)"},
        {"--rate", "inf", "--rate is too large, got 'inf' (at most 100000)"},
        {"--rate", "0", "--rate must be a number above 0 and at most 100000, got '0'"},
        {"--rate", "nan", "--rate must be a number above 0 and at most 100000, got 'nan'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " " + c.value);
        // --sequence supplies a valid mode, which leaves the number as the only thing to refuse.
        // The whole message is compared, so any change of wording has to be made in the table too.
        const char *argv[] = {"halvic-server", "--sequence", c.flag, c.value};
        Options options;
        std::string error;
        EXPECT_FALSE(ParseOptions(4, argv, options, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace halvic::server
